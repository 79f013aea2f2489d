#include "ui/relative_date.h"

#include <unicode/calendar.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

namespace harborline::ui {

std::string relativeDatePhrase(Timestamp date, Timestamp now) {
    return relativeDatePhrase(date, now, icu::Locale::getDefault());
}

std::string relativeDatePhrase(Timestamp date, Timestamp now, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(locale, status));
    icu::RelativeDateTimeFormatter formatter(locale, nullptr, UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) {
        return {};
    }
    // Walk from now towards the date, unit by unit from the largest: the first unit with a
    // whole non-zero difference names the phrase, as a calendar would count it.
    static constexpr std::pair<UCalendarDateFields, URelativeDateTimeUnit> kUnits[] = {
        {UCAL_YEAR, UDAT_REL_UNIT_YEAR},         {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
        {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK}, {UCAL_DATE, UDAT_REL_UNIT_DAY},
        {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},  {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
        {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
    };
    const UDate target = std::floor(date * 1000.0);
    calendar->setTime(std::floor(now * 1000.0), status);
    int32_t difference = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (const auto& [field, relativeUnit] : kUnits) {
        difference = calendar->fieldDifference(target, field, status);
        if (U_FAILURE(status)) {
            return {};
        }
        unit = relativeUnit;
        if (difference != 0) {
            break;
        }
    }
    // ICU's English for the same second is a bare "now", which after "Last sync" reads like a
    // command; English desktops say "just now". Other languages keep ICU's word.
    if (difference == 0 && std::strcmp(locale.getLanguage(), "en") == 0) {
        return "just now";
    }
    icu::UnicodeString phrase;
    formatter.format(static_cast<double>(difference), unit, phrase, status);
    if (U_FAILURE(status)) {
        return {};
    }
    std::string text;
    phrase.toUTF8String(text);
    return text;
}

}  // namespace harborline::ui
