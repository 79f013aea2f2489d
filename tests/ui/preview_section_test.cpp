/*
 * Builds sync plans by hand and checks the texts and rows made from them, with no widget and no
 * engine involved. A plan goes straight to previewSummaryText, or is wrapped with an optional
 * error into a result for previewSection. The section copies the result's id into its row ids, and
 * the last test checks the equality and hash that such ids are compared by.
 */
#include "ui/preview_section.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace harborline::ui {
namespace {

// The byte total is handed to the plan as it is, not added up from the actions, so a case must set
// both to get the summary it expects.
SyncPlan planOf(std::vector<SyncAction> actions, std::int64_t bytes = 0) {
    return SyncPlan(std::move(actions), {}, bytes);
}

std::vector<SyncAction> copies(std::size_t count) {
    std::vector<SyncAction> actions;
    for (std::size_t index = 0; index < count; ++index) {
        actions.push_back(SyncAction::copy("file" + std::to_string(index), CopyReason::newItem));
    }
    return actions;
}

app::PreviewResult resultWith(std::optional<SyncPlan> plan,
                              std::optional<std::string> error = std::nullopt) {
    return app::PreviewResult{Uuid::random(), "Documents", std::move(plan), std::move(error)};
}

TEST(PreviewSummaryTextTest, CountsCopiesAndArchivesFromThePlan) {
    struct Case {
        const char* name;
        std::vector<SyncAction> actions;
        std::int64_t bytes;
        const char* expected;
    };
    // Sizes read in decimal units: 3'400'000 bytes are 3.4 MB and 12'000 are 12 KB, where units of
    // 1024 would give other figures. archiveAndReplace adds one to both counts, createDirectory to
    // neither.
    const std::vector<Case> cases = {
        {"copies and archives",
         {SyncAction::copy("a", CopyReason::newItem),
          SyncAction::copy("b", CopyReason::sourceChanged), SyncAction::archive("c")},
         3'400'000,
         "2 to copy (3.4 MB), 1 to archive"},
        {"folders only count in neither",
         {SyncAction::createDirectory("d"), SyncAction::createDirectory("d/e")},
         0,
         "0 to copy (0 bytes), 0 to archive"},
        {"a file edited on the drive counts once in each",
         {SyncAction::archiveAndReplace("x")},
         1,
         "1 to copy (1 byte), 1 to archive"},
        {"no grouping of large counts", copies(1234), 12'000, "1234 to copy (12 KB), 0 to archive"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(previewSummaryText(planOf(c.actions, c.bytes)), c.expected) << c.name;
    }
}

TEST(PreviewSectionTest, AnErrorIsAllTheSectionShowsEvenBesideAPlan) {
    // The plan alone would give three rows and a summary, so the empty rows below show that the
    // error wins over it.
    const app::PreviewResult result =
        resultWith(planOf(copies(3)), "Source folder is not accessible.");
    const PreviewSection section = previewSection(result);
    EXPECT_EQ(section.id, result.id);
    EXPECT_EQ(section.header, "Documents");
    EXPECT_EQ(section.body, PreviewSection::Body::error);
    EXPECT_EQ(section.errorText, "Source folder is not accessible.");
    EXPECT_TRUE(section.rows.empty());
    EXPECT_FALSE(section.overflow);
}

TEST(PreviewSectionTest, AWholePreviewErrorHasAnEmptyHeader) {
    // Built without resultWith, which names every result "Documents".
    const app::PreviewResult result{Uuid::random(), "", std::nullopt,
                                    "The backup drive isn't connected."};
    const PreviewSection section = previewSection(result);
    EXPECT_EQ(section.header, "");
    EXPECT_EQ(section.body, PreviewSection::Body::error);
    EXPECT_EQ(section.errorText, "The backup drive isn't connected.");
}

TEST(PreviewSectionTest, NoPlanAndAnEmptyPlan) {
    // A missing plan and a plan without actions must stay apart: only the second may claim that
    // there is nothing to do.
    EXPECT_EQ(previewSection(resultWith(std::nullopt)).body, PreviewSection::Body::noRows);
    const PreviewSection upToDate = previewSection(resultWith(planOf({})));
    EXPECT_EQ(upToDate.body, PreviewSection::Body::upToDate);
    EXPECT_TRUE(upToDate.summary.empty());
    EXPECT_STREQ(kUpToDateText, "Up to date. Nothing to do.");
}

TEST(PreviewSectionTest, ShowsAtMost500RowsAndCountsTheRest) {
    struct Case {
        std::size_t actions;
        std::size_t rows;
        std::optional<std::string> overflow;
    };
    // 500 and 501 stand on either side of the limit. For 2345 actions the overflow line counts
    // 2345 - 500 = 1845.
    const std::vector<Case> cases = {
        {1, 1, std::nullopt},
        {500, 500, std::nullopt},
        {501, 500, "\u2026and 1 more"},
        {2345, 500, "\u2026and 1845 more"},
    };
    for (const Case& c : cases) {
        const app::PreviewResult result = resultWith(planOf(copies(c.actions), 10));
        const PreviewSection section = previewSection(result);
        EXPECT_EQ(section.body, PreviewSection::Body::actions) << c.actions;
        // The summary counts the whole plan, not the rows shown: 2345 actions read "2345 to copy"
        // above 500 rows.
        EXPECT_EQ(section.summary, std::to_string(c.actions) + " to copy (10 bytes), 0 to archive");
        ASSERT_EQ(section.rows.size(), c.rows) << c.actions;
        for (std::size_t index = 0; index < section.rows.size(); ++index) {
            // An assertion, so that a wrong numbering stops at its first row instead of failing up
            // to 500 times.
            ASSERT_EQ(section.rows[index], (RowID{result.id, static_cast<std::int64_t>(index)}));
        }
        EXPECT_EQ(section.overflow, c.overflow) << c.actions;
    }
}

TEST(RowIDTest, EqualOnlyWhenPairAndIndexAreEqual) {
    const Uuid first = Uuid::random();
    const Uuid second = Uuid::random();
    EXPECT_EQ((RowID{first, 3}), (RowID{first, 3}));
    EXPECT_NE((RowID{first, 3}), (RowID{first, 4}));
    EXPECT_NE((RowID{first, 3}), (RowID{second, 3}));
    // Equal ids must hash alike or a set would not find them. Different ids may share a hash, so
    // nothing is expected of those.
    EXPECT_EQ(RowIDHash{}(RowID{first, 3}), RowIDHash{}(RowID{first, 3}));

    // A refresh gives new result ids, so no row keeps its identity.
    std::unordered_set<RowID, RowIDHash> rows;
    for (std::int64_t index = 0; index < 500; ++index) {
        rows.insert(RowID{first, index});
    }
    for (std::int64_t index = 0; index < 500; ++index) {
        EXPECT_FALSE(rows.contains(RowID{second, index}));
    }
    EXPECT_EQ(rows.size(), 500u);
}

}  // namespace
}  // namespace harborline::ui
