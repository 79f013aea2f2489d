// The history file lives on this machine, but it outlives versions of the program, can be cut
// short by a full disk or a crash, and can be edited by hand; the reports inside it are read by the
// same code as a report on its own. Reading must never crash, and whatever it accepts must come
// back unchanged from a save and a load, since the next run saves the history it loaded.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/history_store.h"
#include "engine/sync_report.h"
#include "fuzz/fuzz_check.h"

namespace {

using harborline::SyncIssue;
using harborline::SyncReport;

void checkHistory(std::string_view bytes) {
    using harborline::app::HistoryEntry;
    const std::optional<std::vector<HistoryEntry>> history =
        harborline::app::historyFromJson(bytes);
    if (!history) {
        return;
    }
    const std::string saved = harborline::app::historyToJson(*history);
    const std::optional<std::vector<HistoryEntry>> reloaded =
        harborline::app::historyFromJson(saved);
    FUZZ_CHECK(reloaded.has_value());
    FUZZ_CHECK(*reloaded == *history);
}

void checkReport(std::string_view bytes) {
    const std::optional<SyncReport> report = harborline::syncReportFromJson(bytes);
    if (!report) {
        return;
    }
    const std::optional<SyncReport> reloaded =
        harborline::syncReportFromJson(harborline::toJson(*report));
    FUZZ_CHECK(reloaded.has_value());
    FUZZ_CHECK(*reloaded == *report);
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
