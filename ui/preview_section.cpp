/*
 * Turns a preview result into plain values to draw, without touching any widget. The checks run
 * from error to missing plan to empty plan, and each returns early, so the code that builds rows
 * has a plan with at least one action.
 */
#include "ui/preview_section.h"

#include <algorithm>

#include "engine/byte_count.h"
#include "ui/overflow_line.h"

namespace harborline::ui {

std::size_t RowIDHash::operator()(const RowID& row) const noexcept {
    std::size_t hash = UuidHash{}(row.pair);
    // The shifts make the result depend on the order of the two parts and spread the neighbouring
    // indices of one pair.
    hash ^=
        std::hash<std::int64_t>{}(row.index) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    return hash;
}

std::string previewSummaryText(const SyncPlan& plan) {
    return std::to_string(plan.copyCount()) + " to copy (" + byteCountText(plan.bytesToCopy) +
           "), " + std::to_string(plan.archiveCount()) + " to archive";
}

PreviewSection previewSection(const app::PreviewResult& result) {
    PreviewSection section;
    section.id = result.id;
    section.header = result.pairName;
    // An error wins even when the result also carries a plan.
    if (result.error) {
        section.body = PreviewSection::Body::error;
        section.errorText = *result.error;
        return section;
    }
    if (!result.plan) {
        section.body = PreviewSection::Body::noRows;
        return section;
    }
    const SyncPlan& plan = *result.plan;
    if (plan.actions.empty()) {
        section.body = PreviewSection::Body::upToDate;
        return section;
    }
    section.body = PreviewSection::Body::actions;
    section.summary = previewSummaryText(plan);
    // With 503 actions, rows 0 to 499 are listed and the overflow counts 3; with exactly 500 there
    // is no overflow.
    const std::size_t shown = std::min(plan.actions.size(), kMaxActionRows);
    section.rows.reserve(shown);
    for (std::size_t index = 0; index < shown; ++index) {
        section.rows.push_back(RowID{result.id, static_cast<std::int64_t>(index)});
    }
    if (plan.actions.size() > kMaxActionRows) {
        section.overflow =
            overflowLineText(static_cast<std::int64_t>(plan.actions.size() - kMaxActionRows));
    }
    return section;
}

}  // namespace harborline::ui
