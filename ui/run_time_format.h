// The two times the history shows for a run, in the user's language:
// - the start time, from the fields day of month, abbreviated month name, hour (with the
//   abbreviated day-period marker where the language uses a 12-hour clock) and minute, in the
//   order and with the separators the language uses ("Nov 14, 10:13 PM", "14. Nov., 22:13");
//   no year, weekday or seconds;
// - the duration, in hours, minutes and whole seconds with abbreviated unit names, units of zero
//   left out ("1 hr, 5 sec"; "0 sec" for a run that took no time); "?" for a run without a
//   finish time.
//
// One object holds the language's formatters, which are costly to build; make it once per view.
// Main thread only (the formatters are not shared between threads).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/sync_report.h"
#include "engine/timestamp.h"

namespace harborline::ui {

class RunTimeFormat {
  public:
    // `localeId` is an ICU locale ("en_US", "de_DE"); `timeZoneId` an IANA zone
    // ("Europe/Berlin"), or empty for the system's zone.
    explicit RunTimeFormat(const std::string& localeId, const std::string& timeZoneId = {});
    ~RunTimeFormat();
    RunTimeFormat(RunTimeFormat&&) noexcept;
    RunTimeFormat& operator=(RunTimeFormat&&) noexcept;

    // The user's language for times (see `userTimeLocaleId`) and the system's time zone.
    static RunTimeFormat forUser();

    std::string startTime(Timestamp started) const;
    // Rounded to whole seconds; a negative span (a clock set back during the run) keeps its
    // sign in front.
    std::string duration(double seconds) const;
    // The run's duration, or "?" when it has no finish time.
    std::string runDuration(const SyncReport& report) const;

  private:
    struct Formatters;  // ICU's formatters, kept out of this header
    std::unique_ptr<Formatters> m_formatters;
};

// The ICU locale of a POSIX locale name: "de_DE.UTF-8@euro" gives "de_DE"; "C", "POSIX" and the
// empty name give "en_US_POSIX".
std::string icuLocaleId(std::string_view posixLocale);

// The user's locale for times, by the POSIX rule: LC_ALL, else LC_TIME, else LANG.
std::string userTimeLocaleId();

}  // namespace harborline::ui
