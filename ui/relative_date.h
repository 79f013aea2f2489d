// The relative phrase the panel shows after "Last sync ": how far a point in time lies from now,
// in the largest calendar unit that is not zero, with a named phrase where the language has one
// ("yesterday", "last week", "just now") and units spelt out in full otherwise ("5 minutes ago",
// "3 hours ago"). Calendar units count in the user's time zone, so a sync late last evening is
// "10 hours ago" in the morning, and one at the same hour the day before is "yesterday".
//
// Uses ICU (RelativeDateTimeFormatter, named style, wide units). Any thread.
#pragma once

#include <unicode/locid.h>

#include <string>

#include "engine/timestamp.h"

namespace harborline::ui {

// The phrase for `date` seen at `now`, in `locale` (ICU's default locale when omitted). Dates in
// the future read "in 5 minutes". Empty only when ICU cannot format at all.
std::string relativeDatePhrase(Timestamp date, Timestamp now);
std::string relativeDatePhrase(Timestamp date, Timestamp now, const icu::Locale& locale);

}  // namespace harborline::ui
