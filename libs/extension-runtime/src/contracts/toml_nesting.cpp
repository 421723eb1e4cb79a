/*
 * Finds the first place where TOML text nests deeper than a given limit and returns its byte
 * offset, or nothing if the limit holds. It makes one forward pass as a state machine, with open
 * arrays and inline tables on an explicit stack, so deep input uses heap memory and not call
 * depth. Depth adds up the parts of the table header, the parts of dotted keys and one level for
 * each array item. It does not validate: malformed text is stepped over and the scan goes on.
 */
#include "toml_nesting.hpp"

#include <vector>

namespace corvane::extension_runtime {

namespace {

class NestingScan {
 public:
  explicit NestingScan(std::string_view text) : text_(text) {}

  // Works once per object, because the position, header depth and stack carry on from where the
  // last call stopped. A depth equal to the limit is still accepted. For "a = [[1]]" the outer
  // array has depth 1, the inner one 2 and the number 3, so a limit of 2 returns offset 6, where
  // the number starts.
  std::optional<std::size_t> past(std::size_t limit) {
    enum class Next { statement, value, after_value, array_item, table_item };
    Next next = Next::statement;
    std::size_t value_depth = 0;
    while (pos_ < text_.size()) {
      switch (next) {
        case Next::statement: {
          skip_blank(true);
          if (pos_ >= text_.size()) return std::nullopt;
          if (at(pos_) == '[') {
            bool array_header = at(pos_ + 1) == '[';
            pos_ += array_header ? 2 : 1;
            // A header of the form [[a.b]] counts 2 + 1 = 3, the extra level being the array that
            // holds the tables; [a.b] counts 2.
            header_ = key_parts() + (array_header ? 1 : 0);
            if (header_ > limit) return pos_;
            skip_line();
            break;
          }
          std::size_t parts = key_parts();
          skip_blank(false);
          if (at(pos_) != '=') {
            skip_line();
            break;
          }
          ++pos_;
          // Under the header [x.y], the line a.b = 1 puts its value at depth 2 + 2 = 4.
          value_depth = header_ + parts;
          next = Next::value;
          break;
        }
        case Next::value: {
          if (value_depth > limit) return pos_;
          // At the top level a value must start on the line of its key, so a newline is skipped
          // only inside an open array or table.
          skip_blank(!frames_.empty());
          char c = at(pos_);
          if (c == '[' || c == '{') {
            ++pos_;
            // The frame stores the depth of the container itself, from which the depth of its
            // items is worked out after any number of nested values.
            frames_.push_back(Frame{c == '[', value_depth});
            next = c == '[' ? Next::array_item : Next::table_item;
          } else if (c == '"' || c == '\'') {
            skip_string();
            next = Next::after_value;
          } else {
            skip_scalar();
            next = Next::after_value;
          }
          break;
        }
        case Next::array_item:
          skip_blank(true);
          if (at(pos_) == ']') {
            ++pos_;
            frames_.pop_back();
            next = Next::after_value;
          } else {
            // Each item lies one level below its array. An empty array never gets here and adds no
            // level beyond its own.
            value_depth = frames_.back().depth + 1;
            next = Next::value;
          }
          break;
        case Next::table_item: {
          skip_blank(true);
          if (at(pos_) == '}') {
            ++pos_;
            frames_.pop_back();
            next = Next::after_value;
            break;
          }
          // Remembered to notice when no key was found. Without a forced step in that case, the
          // loop would stay on the same character forever.
          std::size_t before = pos_;
          std::size_t parts = key_parts();
          skip_blank(false);
          if (at(pos_) == '=') {
            ++pos_;
            // In an inline table of depth 1, the entry b.c = 1 has its value at depth 1 + 2 = 3.
            value_depth = frames_.back().depth + parts;
            next = Next::value;
          } else if (pos_ == before) {
            ++pos_;  // not a key: step over it and go on looking at the nesting
          }
          break;
        }
        case Next::after_value: {
          if (frames_.empty()) {
            skip_line();
            next = Next::statement;
            break;
          }
          const Frame& top = frames_.back();
          skip_blank(top.array);
          char c = at(pos_);
          if (c == ',') {
            ++pos_;
            next = top.array ? Next::array_item : Next::table_item;
          } else if (c == (top.array ? ']' : '}')) {
            ++pos_;
            // The state stays after_value, because the closed container was itself a value of the
            // one around it. A run of closing brackets is thus unwound one per round. The
            // reference top is invalid after this pop.
            frames_.pop_back();
          } else if (pos_ < text_.size()) {
            ++pos_;  // not what TOML allows here: step over it and go on
          }
          break;
        }
      }
    }
    return std::nullopt;
  }

 private:
  struct Frame {
    bool array;
    std::size_t depth;  // of the array or table itself
  };

  // Gives a null character past the end, so lookahead of one or two characters needs no length
  // check of its own.
  char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

  // Strings are skipped whole, so a newline inside a multi-line string does not count as the end
  // of the line. The newline itself is left in place.
  void skip_line() {
    while (pos_ < text_.size() && text_[pos_] != '\n') {
      if (text_[pos_] == '"' || text_[pos_] == '\'')
        skip_string();
      else
        ++pos_;
    }
  }

  // A comment counts as blank but its newline does not belong to it, so with newlines false the
  // scan stays on the current line.
  void skip_blank(bool newlines) {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || (newlines && c == '\n')) {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        return;
      }
    }
  }

  // A basic or literal string, single-line or multi-line, from its opening quote.
  void skip_string() {
    char quote = text_[pos_];
    // An empty string "" is not taken for a multi-line one, as the third character must be a quote
    // too.
    bool multi = at(pos_ + 1) == quote && at(pos_ + 2) == quote;
    pos_ += multi ? 3 : 1;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      // Only double-quoted strings have escapes; in a single-quoted one a backslash is plain text.
      // The jump may land one past the end, which the loop conditions and at() tolerate.
      if (c == '\\' && quote == '"') {
        pos_ += 2;
      } else if (c == quote && (!multi || (at(pos_ + 1) == quote && at(pos_ + 2) == quote))) {
        pos_ += multi ? 3 : 1;
        // A multi-line string may end in up to two more quotes of its own.
        while (multi && at(pos_) == quote) ++pos_;
        return;
      } else if (c == '\n' && !multi) {
        // An unclosed single-line string ends at the newline, so the damage stays within that
        // line.
        return;
      } else {
        ++pos_;
      }
    }
  }

  // Numbers, booleans and dates end where the next item, the container or the line does.
  void skip_scalar() {
    std::size_t start = pos_;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ',' || c == ']' || c == '}' || c == '\n' || c == '#' || c == '[' || c == '{') break;
      ++pos_;
    }
    if (pos_ == start && pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
  }

  static bool bare_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  }

  // The parts of a dotted key, each bare or quoted.
  std::size_t key_parts() {
    // Starts at one, so even a missing key counts as a part. Dots inside quotes do not separate:
    // a."b.c".d has 3 parts.
    std::size_t parts = 1;
    for (;;) {
      skip_blank(false);
      char c = at(pos_);
      if (c == '"' || c == '\'') {
        skip_string();
      } else {
        while (pos_ < text_.size() && bare_key_char(text_[pos_])) ++pos_;
      }
      skip_blank(false);
      if (at(pos_) != '.') return parts;
      ++parts;
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  // Depth of the latest table header, which applies to all statements until the next header. It is
  // 0 before the first one.
  std::size_t header_ = 0;
  // Open arrays and inline tables with the innermost last; empty whenever the scan is between
  // statements.
  std::vector<Frame> frames_;
};

}  // namespace

std::optional<std::size_t> toml_nesting_past(std::string_view text, std::size_t limit) {
  return NestingScan(text).past(limit);
}

}  // namespace corvane::extension_runtime
