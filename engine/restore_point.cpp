/*
 * Parses a typed restore time by moving one index through the text from left to right. The helpers
 * move that index only when they match, so optional parts and alternatives can be tried in turn.
 * An archive stamp is tried first, then ISO 8601, where a missing required part ends the parse
 * with nothing. The result is seconds since the Unix epoch in UTC.
 */
#include "engine/restore_point.h"

#include <chrono>

#include "engine/archive_layout.h"

namespace harborline {
namespace {

// Reads exactly `count` digits at `position` and moves past them; -1 when they are not there.
int digits(std::string_view text, std::size_t& position, std::size_t count) {
    if (position + count > text.size()) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[position + i];
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    position += count;
    return value;
}

// Leaves position alone on a mismatch, so calls can be chained with || to accept either of two
// characters.
bool takes(std::string_view text, std::size_t& position, char expected) {
    if (position < text.size() && text[position] == expected) {
        ++position;
        return true;
    }
    return false;
}

}  // namespace

std::optional<Timestamp> parseRestoreTime(std::string_view text) {
    if (auto fromStamp = ArchiveLayout::date(text)) {
        return fromStamp;
    }
    using namespace std::chrono;
    std::size_t at = 0;
    const int yearValue = digits(text, at, 4);
    if (yearValue < 0 || !takes(text, at, '-')) {
        return std::nullopt;
    }
    const int monthValue = digits(text, at, 2);
    if (monthValue < 0 || !takes(text, at, '-')) {
        return std::nullopt;
    }
    const int dayValue = digits(text, at, 2);
    if (dayValue < 0 || !(takes(text, at, 'T') || takes(text, at, ' '))) {
        return std::nullopt;
    }
    const int hour = digits(text, at, 2);
    if (hour < 0 || hour > 23 || !takes(text, at, ':')) {
        return std::nullopt;
    }
    const int minute = digits(text, at, 2);
    if (minute < 0 || minute > 59) {
        return std::nullopt;
    }
    int second = 0;
    double fraction = 0;
    if (takes(text, at, ':')) {
        second = digits(text, at, 2);
        if (second < 0 || second > 59) {
            return std::nullopt;
        }
        if (takes(text, at, '.') || takes(text, at, ',')) {
            double scale = 0.1;
            const std::size_t start = at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
                // For ".25" this adds 2 × 0.1 and then 5 × 0.01.
                fraction += (text[at] - '0') * scale;
                scale /= 10;
                ++at;
            }
            if (at == start) {
                return std::nullopt;
            }
        }
    }
    int offsetMinutes = 0;
    if (takes(text, at, 'Z') || takes(text, at, 'z')) {
        // UTC
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at] == '-' ? -1 : 1;
        ++at;
        const int offsetHours = digits(text, at, 2);
        if (offsetHours < 0 || offsetHours > 23) {
            return std::nullopt;
        }
        int offsetMinutePart = 0;
        // Minutes may be left out: "+01" ends here, "+0130" and "+01:30" both give 30, and "+01:"
        // fails for want of digits.
        if (at < text.size()) {
            takes(text, at, ':');
            offsetMinutePart = digits(text, at, 2);
            if (offsetMinutePart < 0 || offsetMinutePart > 59) {
                return std::nullopt;
            }
        }
        offsetMinutes = sign * (offsetHours * 60 + offsetMinutePart);
    } else {
        return std::nullopt;  // no zone
    }
    // Text left over after the zone makes the whole input invalid.
    if (at != text.size()) {
        return std::nullopt;
    }
    const year_month_day ymd{year{yearValue}, month{static_cast<unsigned>(monthValue)},
                             day{static_cast<unsigned>(dayValue)}};
    // Month and day were only read as two digits; this refuses month 13 or 30 February before the
    // date is converted.
    if (!ymd.ok()) {
        return std::nullopt;
    }
    const sys_seconds local = sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second};
    // Local time is ahead of UTC by the offset, so it is subtracted: 15:07:09+01:00 gives
    // 14:07:09.
    const sys_seconds utc = local - minutes{offsetMinutes};
    return static_cast<Timestamp>(utc.time_since_epoch().count()) + fraction;
}

}  // namespace harborline
