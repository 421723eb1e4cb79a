// A snapshot as a file tree in memory: paths relative to the snapshot root ("/" between
// segments, no leading "/"), in the byte order of their UTF-8 text, each with its bytes and its
// executable flag. This is the form in which snapshots are digested, stored in Git, exported
// and compared. Plain values and pure functions; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::snapshot_format {

// A file's content, shared between copies: a copied map of files (a merge keeping a side's
// files, a pass holding a tree it was given) refers to the same bytes instead of copying them.
// A value like a string: assigning replaces the content, `edit` gives a text of this value's
// own to change (copied first while another value shares it). Reading one value from several
// threads is safe, as is using copies of one value on different threads.
class SnapshotBytes {
 public:
  SnapshotBytes() noexcept = default;
  SnapshotBytes(std::string text)  // NOLINT(google-explicit-constructor): a value like a string
      : text_(text.empty() ? nullptr : std::make_shared<std::string>(std::move(text))) {}
  SnapshotBytes(const char* text) : SnapshotBytes(std::string(text)) {}  // NOLINT
  explicit SnapshotBytes(std::string_view text) : SnapshotBytes(std::string(text)) {}

  const std::string& str() const noexcept { return text_ ? *text_ : empty_text(); }
  operator const std::string&() const noexcept { return str(); }  // NOLINT
  operator std::string_view() const noexcept { return str(); }    // NOLINT

  std::size_t size() const noexcept { return text_ ? text_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  const char* data() const noexcept { return str().data(); }
  std::string::const_iterator begin() const noexcept { return str().begin(); }
  std::string::const_iterator end() const noexcept { return str().end(); }

  // The text to change in place; no other value sees the change.
  std::string& edit();
  // The text, taken out; this value is left empty.
  std::string release() &&;

  friend bool operator==(const SnapshotBytes& a, const SnapshotBytes& b) noexcept {
    return a.text_ == b.text_ || a.str() == b.str();
  }
  friend bool operator==(const SnapshotBytes& a, std::string_view b) noexcept {
    return std::string_view(a.str()) == b;
  }
  friend bool operator==(const SnapshotBytes& a, const std::string& b) noexcept {
    return a.str() == b;
  }
  friend bool operator==(const SnapshotBytes& a, const char* b) noexcept {
    return std::string_view(a.str()) == b;
  }

 private:
  static const std::string& empty_text() noexcept;

  std::shared_ptr<std::string> text_;  // none for no bytes
};

struct SnapshotFile {
  // The content, carried verbatim.
  SnapshotBytes bytes;
  bool executable = false;

  friend bool operator==(const SnapshotFile&, const SnapshotFile&) = default;
};

using SnapshotFiles = std::map<std::string, SnapshotFile>;

// Copies of every path that begins with `prefix`, in byte order.
std::vector<std::string> snapshot_paths_under(const SnapshotFiles& files, std::string_view prefix);

// The names of the directories directly below `prefix`: for each path that begins with it, the
// text before the next "/" of the rest (an empty name when the rest begins with "/"); a path with
// no further "/" gives no name.
std::set<std::string> snapshot_child_names(const SnapshotFiles& files, std::string_view prefix);

}  // namespace corvane::snapshot_format
