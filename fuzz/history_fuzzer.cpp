// The history file lives on this machine, but it outlives versions of the program, can be cut
// short by a full disk or a crash, and can be edited by hand; the reports inside it are read by the
// same code as a report on its own. Reading must never crash, and whatever it accepts must come
// back unchanged from a save and a load, since the next run saves the history it loaded.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/history_store.h"
#include "engine/sync_report.h"
#include "engine/timestamp.h"
#include "fuzz/fuzz_check.h"

namespace {

using harborline::SyncIssue;
using harborline::SyncReport;
using harborline::Timestamp;

// Reports count seconds from 2001 in the file and from 1970 in memory, so a time read from the
// file carries the rounding of one addition; writing it back and reading it again may move it by
// that rounding (for times far outside any real run), and by nothing more.
bool sameTime(Timestamp a, Timestamp b) {
    const double scale = std::max({std::fabs(a), std::fabs(b), harborline::kSecondsFrom1970To2001});
    return std::fabs(a - b) <= 4 * std::numeric_limits<double>::epsilon() * scale;
}

bool sameReport(const SyncReport& a, const SyncReport& b) {
    return sameTime(a.started, b.started) && a.finished.has_value() == b.finished.has_value() &&
           (!a.finished || sameTime(*a.finished, *b.finished)) && a.outcome == b.outcome &&
           a.copied == b.copied && a.replaced == b.replaced && a.archived == b.archived &&
           a.directoriesCreated == b.directoriesCreated && a.bytesCopied == b.bytesCopied &&
           a.issues == b.issues;
}

void checkHistory(std::string_view bytes) {
    using harborline::app::HistoryEntry;
    const std::optional<std::vector<HistoryEntry>> history = harborline::app::historyFromJson(bytes);
    if (!history) {
        return;
    }
    const std::string saved = harborline::app::historyToJson(*history);
    const std::optional<std::vector<HistoryEntry>> reloaded =
        harborline::app::historyFromJson(saved);
    FUZZ_CHECK(reloaded.has_value());
    FUZZ_CHECK(reloaded->size() == history->size());
    for (std::size_t i = 0; i < history->size(); ++i) {
        FUZZ_CHECK((*reloaded)[i].id == (*history)[i].id);
        FUZZ_CHECK((*reloaded)[i].pairName == (*history)[i].pairName);
        FUZZ_CHECK(sameReport((*reloaded)[i].report, (*history)[i].report));
    }
}

void checkReport(std::string_view bytes) {
    const std::optional<SyncReport> report = harborline::syncReportFromJson(bytes);
    if (!report) {
        return;
    }
    const std::optional<SyncReport> reloaded =
        harborline::syncReportFromJson(harborline::toJson(*report));
    FUZZ_CHECK(reloaded.has_value());
    FUZZ_CHECK(sameReport(*reloaded, *report));
}

void checkIssue(std::string_view bytes) {
    const std::optional<SyncIssue> issue = harborline::syncIssueFromJson(bytes);
    if (!issue) {
        return;
    }
    const std::optional<SyncIssue> reloaded =
        harborline::syncIssueFromJson(harborline::toJson(*issue));
    FUZZ_CHECK(reloaded.has_value());
    FUZZ_CHECK(*reloaded == *issue);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkHistory(bytes);
    checkReport(bytes);
    checkIssue(bytes);
    return 0;
}
