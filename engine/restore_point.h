// Which version of each item a restore takes: the current copy on the drive, the one archived by
// the run of one stamp, or what the drive held at a moment. Also reads the moment from the text a
// person types: a stamp ("2024-03-05_140709", UTC, as the archive folders are named) or ISO 8601
// with a zone ("2024-03-05T15:07:09+01:00", "2024-03-05 14:07:09Z"). Plain values and pure
// functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/timestamp.h"

namespace harborline {

struct RestorePoint {
    enum class Kind {
        current,   // the copy in the pair's folder
        archived,  // the version the run of `stamp` moved into the archive
        at,        // the drive as it was at `time` (see chooseVersions)
    };
    Kind kind = Kind::current;
    std::string stamp;  // for `archived`
    Timestamp time = 0;  // for `at`

    static RestorePoint currentCopy() { return {}; }
    static RestorePoint archivedAt(std::string stamp) {
        return {Kind::archived, std::move(stamp), 0};
    }
    static RestorePoint asAt(Timestamp time) { return {Kind::at, {}, time}; }

    bool operator==(const RestorePoint&) const = default;
};

// The moment `text` names: a stamp, read in UTC, or ISO 8601 date and time ("T" or one space
// between them, seconds and a fraction optional) with a zone ("Z", "+hh:mm", "+hhmm", "+hh").
// Nothing for anything else, a time without a zone included: a restore must not guess which
// day a person meant.
std::optional<Timestamp> parseRestoreTime(std::string_view text);

}  // namespace harborline
