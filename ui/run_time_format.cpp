/*
 * Turns a run's start and length into text in the user's language through ICU. The constructor
 * builds one date formatter and one duration formatter, and the formatting methods only read them.
 * A formatter that cannot be built for the requested locale is tried again with the root locale,
 * and if that fails too its pointer stays null, which the methods check before use. The locale
 * normally comes from the environment, cut down from its POSIX form to the name ICU expects.
 */
#include "ui/run_time_format.h"

#include <unicode/dtptngen.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace harborline::ui {
namespace {

std::string utf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

// Day, abbreviated month, the locale's preferred hour (with its day-period marker) and minute.
constexpr char16_t kStartTimeSkeleton[] = u"dMMMjm";

// Gives null on any ICU failure, so the caller can retry with another locale. The skeleton names
// only the wanted fields; its "j" has no meaning in a finished pattern, so the generator must
// first turn it into the locale's own order, separators and hour cycle.
std::unique_ptr<icu::SimpleDateFormat> makeDateFormat(const icu::Locale& locale,
                                                      const std::string& timeZoneId) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    const icu::UnicodeString pattern =
        generator->getBestPattern(icu::UnicodeString(kStartTimeSkeleton), status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    // Without an id the format keeps ICU's default zone. `adoptTimeZone` takes ownership of the
    // new zone, so nothing here deletes it.
    if (!timeZoneId.empty()) {
        format->adoptTimeZone(
            icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneId)));
    }
    return format;
}

std::unique_ptr<icu::MeasureFormat> makeDurationFormat(const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::MeasureFormat>(locale, UMEASFMT_WIDTH_SHORT, status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return format;
}

}  // namespace

struct RunTimeFormat::Formatters {
    std::unique_ptr<icu::SimpleDateFormat> date;
    std::unique_ptr<icu::MeasureFormat> duration;
};

RunTimeFormat::RunTimeFormat(const std::string& localeId, const std::string& timeZoneId)
    : m_formatters(std::make_unique<Formatters>()) {
    const icu::Locale locale(localeId.c_str());
    m_formatters->date = makeDateFormat(locale, timeZoneId);
    m_formatters->duration = makeDurationFormat(locale);
    // ICU's root data serves any language it lacks.
    if (!m_formatters->date) {
        m_formatters->date = makeDateFormat(icu::Locale::getRoot(), timeZoneId);
    }
    if (!m_formatters->duration) {
        m_formatters->duration = makeDurationFormat(icu::Locale::getRoot());
    }
}

// The destructor and moves are defined here because destroying the `unique_ptr` needs the complete
// `Formatters`. A moved-from object holds no formatters and must not format until it is assigned
// again.
RunTimeFormat::~RunTimeFormat() = default;
RunTimeFormat::RunTimeFormat(RunTimeFormat&&) noexcept = default;
RunTimeFormat& RunTimeFormat::operator=(RunTimeFormat&&) noexcept = default;

RunTimeFormat RunTimeFormat::forUser() { return RunTimeFormat(userTimeLocaleId()); }

std::string RunTimeFormat::startTime(Timestamp started) const {
    if (!m_formatters->date) {
        return {};
    }
    icu::UnicodeString text;
    m_formatters->date->format(started * 1000.0, text);  // ICU counts milliseconds since 1970
    return utf8(text);
}

std::string RunTimeFormat::duration(double seconds) const {
    const bool negative = seconds < 0;
    // Rounding comes before the split, so a carry reaches the larger units: 3599.6 becomes 3600
    // and gives 1 hour, not 59 minutes and 60 seconds.
    const auto total = static_cast<std::int64_t>(std::llround(std::fabs(seconds)));
    // For example, 3725 seconds give 1, 62 % 60 = 2 and 5.
    const std::int64_t parts[] = {total / 3600, total / 60 % 60, total % 60};
    UErrorCode status = U_ZERO_ERROR;
    icu::MeasureUnit* units[] = {icu::MeasureUnit::createHour(status),
                                 icu::MeasureUnit::createMinute(status),
                                 icu::MeasureUnit::createSecond(status)};
    std::vector<icu::Measure> measures;
    for (std::size_t index = 0; index < 3; ++index) {
        // Units of zero are left out; a run of no time at all still reads "0 sec".
        const bool lastChance = index == 2 && measures.empty();
        if (parts[index] != 0 || lastChance) {
            measures.emplace_back(icu::Formattable(static_cast<int64_t>(parts[index])),
                                  units[index], status);
            units[index] = nullptr;  // the measure owns it now
        }
    }
    // Only units that no measure took over are still set; deleting the nulled ones does nothing.
    for (icu::MeasureUnit* unused : units) {
        delete unused;
    }
    if (U_FAILURE(status) || !m_formatters->duration) {
        return std::string(negative ? "-" : "") + std::to_string(total) + " s";
    }
    icu::UnicodeString text;
    icu::FieldPosition position;
    m_formatters->duration->formatMeasures(measures.data(), static_cast<int32_t>(measures.size()),
                                           text, position, status);
    if (U_FAILURE(status)) {
        return std::string(negative ? "-" : "") + std::to_string(total) + " s";
    }
    // The parts were computed from the absolute value, so the sign is added once, before the whole
    // text.
    return (negative ? "-" : "") + utf8(text);
}

std::string RunTimeFormat::runDuration(const SyncReport& report) const {
    if (!report.finished) {
        return "?";
    }
    return duration(*report.finished - report.started);
}

std::string icuLocaleId(std::string_view posixLocale) {
    // The cut comes before the comparison, so "C.UTF-8" also counts as "C". Without a "." or "@",
    // `end` is `npos` and the whole name is kept.
    const std::size_t end = posixLocale.find_first_of(".@");
    const std::string_view name = posixLocale.substr(0, end);
    if (name.empty() || name == "C" || name == "POSIX") {
        return "en_US_POSIX";
    }
    return std::string(name);
}

std::string userTimeLocaleId() {
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        // A variable set to the empty string counts as unset, and the next one is tried.
        if (value != nullptr && *value != '\0') {
            return icuLocaleId(value);
        }
    }
    return icuLocaleId("");
}

}  // namespace harborline::ui
