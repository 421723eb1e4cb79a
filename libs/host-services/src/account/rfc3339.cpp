/*
 * Parses an RFC 3339 timestamp into whole seconds since 1970-01-01 UTC and a separate count of
 * nanoseconds. parse_rfc3339 walks the text once with a Cursor, checking each part's range as it
 * is read, then turns the date into days and takes off the zone offset. Any departure from the
 * format gives an empty result.
 */
#include "corvane/host_services/account/rfc3339.hpp"

namespace corvane::host_services {
namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // The position moves only when all `count` digits are there; a short text or another character
  // leaves it unchanged. The callers ask for at most four digits, well within an int.
  std::optional<int> digits(std::size_t count) {
    if (position_ + count > text_.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[position_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    position_ += count;
    return value;
  }

  bool take(char c) {
    if (position_ < text_.size() && text_[position_] == c) {
      ++position_;
      return true;
    }
    return false;
  }

  bool take_any(std::string_view options) {
    if (position_ < text_.size() && options.find(text_[position_]) != std::string_view::npos) {
      ++position_;
      return true;
    }
    return false;
  }

  std::optional<char> peek() const {
    if (position_ < text_.size()) return text_[position_];
    return std::nullopt;
  }

  bool at_end() const { return position_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; the parser checks it before calling.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  // Years are counted from March, so a leap day falls at the end: January and February belong to
  // the year before.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days. For 1970-01-01 the year becomes 1969, era 4, day of era
  // 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

std::optional<Rfc3339Instant> parse_rfc3339(std::string_view text) {
  Cursor cursor(text);
  const auto year = cursor.digits(4);
  if (!year || !cursor.take('-')) return std::nullopt;
  const auto month = cursor.digits(2);
  if (!month || *month < 1 || *month > 12 || !cursor.take('-')) return std::nullopt;
  const auto day = cursor.digits(2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (!cursor.take_any("Tt ")) return std::nullopt;
  const auto hour = cursor.digits(2);
  if (!hour || *hour > 23 || !cursor.take(':')) return std::nullopt;
  const auto minute = cursor.digits(2);
  if (!minute || *minute > 59 || !cursor.take(':')) return std::nullopt;
  const auto second = cursor.digits(2);
  // A leap second, written as 60, is refused.
  if (!second || *second > 59) return std::nullopt;

  std::uint32_t nanoseconds = 0;
  if (cursor.take('.')) {
    int count = 0;
    while (cursor.peek() && *cursor.peek() >= '0' && *cursor.peek() <= '9') {
      if (++count > 9) return std::nullopt;
      nanoseconds = nanoseconds * 10 + static_cast<std::uint32_t>(*cursor.digits(1));
    }
    if (count == 0) return std::nullopt;
    // Scales the fraction to nine digits: ".25" gives 25, then seven steps make it 250000000.
    for (int i = count; i < 9; ++i) nanoseconds *= 10;
  }

  std::int64_t offset_seconds = 0;
  if (!cursor.take_any("Zz")) {
    // Peeked before take_any moves past the sign.
    const bool negative = cursor.peek() == '-';
    if (!cursor.take_any("+-")) return std::nullopt;
    const auto offset_hour = cursor.digits(2);
    if (!offset_hour || *offset_hour > 23 || !cursor.take(':')) return std::nullopt;
    const auto offset_minute = cursor.digits(2);
    if (!offset_minute || *offset_minute > 59) return std::nullopt;
    offset_seconds = (*offset_hour * 3600 + *offset_minute * 60) * (negative ? -1 : 1);
  }
  if (!cursor.at_end()) return std::nullopt;

  const std::int64_t local =
      days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
  // Local time is ahead of UTC for a positive offset: 12:00:00+02:00 loses 7200 seconds and
  // becomes 10:00:00 UTC.
  return Rfc3339Instant{local - offset_seconds, nanoseconds};
}

}  // namespace corvane::host_services
