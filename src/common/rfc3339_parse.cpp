/*
 * Parses an RFC 3339 time stamp into UTC whole seconds. parse_rfc3339_utc reads the fields left to
 * right through a Cursor, which advances only past text that matches. It checks each field's range
 * with in_range, turns the local date and time into an instant, and subtracts the offset. A
 * fraction is skipped and does not change the result.
 */
#include "common/rfc3339_parse.h"

namespace veltrin {

namespace {

using namespace std::chrono;

// Walks the text once; every reader fails for good once the text stops matching.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) {}

    // Exactly `width` ASCII digits, no sign, no spaces.
    std::optional<int> digits(size_t width) {
        // at_ never moves past the end, so this subtraction cannot wrap.
        if (text_.size() - at_ < width)
            return std::nullopt;
        int value = 0;
        for (size_t i = 0; i < width; ++i) {
            const char c = text_[at_ + i];
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        at_ += width;
        return value;
    }

    // One of `choices`; answers which one was there.
    std::optional<char> one_of(std::string_view choices) {
        if (at_ >= text_.size() || choices.find(text_[at_]) == std::string_view::npos)
            return std::nullopt;
        return text_[at_++];
    }

    bool literal(char c) { return one_of(std::string_view(&c, 1)).has_value(); }

    // A '.' and at least one digit, when there is a '.' at all.
    bool optional_fraction() {
        if (!literal('.'))
            return true;
        const size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
            ++at_;
        // A "." with no digit after it makes the whole stamp fail.
        return at_ > start;
    }

    bool at_end() const { return at_ == text_.size(); }

  private:
    std::string_view text_;
    size_t at_ = 0;
};

bool in_range(const std::optional<int>& value, int low, int high) {
    return value && *value >= low && *value <= high;
}

}  // namespace

std::optional<sys_seconds> parse_rfc3339_utc(std::string_view text) {
    Cursor cursor(text);
    const auto year = cursor.digits(4);
    if (!year || !cursor.literal('-'))
        return std::nullopt;
    const auto month = cursor.digits(2);
    if (!in_range(month, 1, 12) || !cursor.literal('-'))
        return std::nullopt;
    const auto day = cursor.digits(2);
    // The date is built before checking that a day was read. value_or(0) only keeps the
    // construction well defined, and ok() then rejects day 0 and dates such as February 30.
    const year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                              std::chrono::day(unsigned(day.value_or(0)))};
    if (!day || !date.ok() || !cursor.one_of("Tt"))
        return std::nullopt;

    const auto hour = cursor.digits(2);
    if (!in_range(hour, 0, 23) || !cursor.literal(':'))
        return std::nullopt;
    const auto minute = cursor.digits(2);
    if (!in_range(minute, 0, 59) || !cursor.literal(':'))
        return std::nullopt;
    const auto second = cursor.digits(2);
    // A second of 60 is allowed here and is checked further down against the end of the month.
    if (!in_range(second, 0, 60) || !cursor.optional_fraction())
        return std::nullopt;

    minutes offset{0};
    const auto zone = cursor.one_of("Zz+-");
    if (!zone)
        return std::nullopt;
    if (*zone == '+' || *zone == '-') {
        const auto offset_hours = cursor.digits(2);
        // Offsets of up to 23:59 in either direction are accepted.
        if (!in_range(offset_hours, 0, 23) || !cursor.literal(':'))
            return std::nullopt;
        const auto offset_minutes = cursor.digits(2);
        if (!in_range(offset_minutes, 0, 59))
            return std::nullopt;
        // The sign applies to hours and minutes together, so "-05:30" means minus 330 minutes.
        offset = hours(*offset_hours) + minutes(*offset_minutes);
        if (*zone == '-')
            offset = -offset;
    }
    if (!cursor.at_end())
        return std::nullopt;

    // A leap second is folded onto the second before it, which must then be the last of a UTC
    // month.
    const bool leap_second = *second == 60;
    const sys_seconds utc = sys_days(date) + hours(*hour) + minutes(*minute) +
                            seconds(leap_second ? 59 : *second) - offset;
    if (leap_second) {
        const sys_seconds next = utc + seconds(1);
        const sys_days next_day = floor<days>(next);
        // Example: 2016-12-31T23:59:60Z folds to 23:59:59, and the next second is midnight on the
        // 1st, so it is accepted. 2016-12-30T23:59:60Z is rejected.
        if (next != next_day || year_month_day(next_day).day() != std::chrono::day(1))
            return std::nullopt;
    }
    return utc;
}

}  // namespace veltrin
