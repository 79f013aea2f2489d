// What the preview window shows for one previewed pair: the header (the pair's folder name), then
// the first of these that applies — the error in red; nothing (no plan); "Up to date. Nothing to
// do."; or the summary line, one row per action for at most the first 500 actions, and the line
// "…and N more" for the rest.
//
// The window draws from this description and holds no other state; rows are identified by
// (result id, action index), never by path, so a new preview (new result ids) gives every row a
// new identity. Pure values and functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_model.h"
#include "engine/sync_planner.h"
#include "platform/uuid.h"

namespace harborline::ui {

// A section draws at most this many action rows, however long the plan.
inline constexpr std::size_t kMaxActionRows = 500;

// The identity of one action row: the result it belongs to and the action's position in that
// result's plan, from 0.
struct RowID {
    Uuid pair;
    std::int64_t index = 0;

    bool operator==(const RowID&) const = default;
};

// Combines the result's id, then the index.
struct RowIDHash {
    std::size_t operator()(const RowID& row) const noexcept;
};

// "12 to copy (3.4 MB), 2 to archive": files to copy are `copy` and `archiveAndReplace` actions,
// files to archive `archive` and `archiveAndReplace` actions; folders to create count in neither.
// Counts in plain decimal digits, the bytes as the byte-count text.
std::string previewSummaryText(const SyncPlan& plan);

struct PreviewSection {
    enum class Body {
        error,     // `errorText` in red, nothing else
        noRows,    // no plan: the section is its header alone
        upToDate,  // "Up to date. Nothing to do."
        actions,   // `summary`, `rows`, then `overflow` when present
    };

    Uuid id;
    std::string header;
    Body body = Body::noRows;
    std::string errorText;
    std::string summary;
    std::vector<RowID> rows;
    std::optional<std::string> overflow;
};

inline constexpr char kUpToDateText[] = "Up to date. Nothing to do.";

PreviewSection previewSection(const app::PreviewResult& result);

}  // namespace harborline::ui
