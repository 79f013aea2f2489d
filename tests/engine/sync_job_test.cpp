/*
 * Checks what a SyncJob derives from its constructor arguments: the destination folder, the
 * manifest path, the default download headroom and the reachability test it passes on to its
 * copies. A table then sets out which names can serve as a pair folder. Apart from that table, the
 * tests build their job through makeJob.
 */
#include "engine/sync_job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harborline {
namespace {

SyncJob makeJob(std::string root, std::string name, std::function<bool()> available = {}) {
    // The text must be a valid UUID, because the parse result is dereferenced unchecked. The tests
    // expect these same digits in the manifest's file name.
    const Uuid id = *Uuid::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    return SyncJob(id, "/home/u/Photos", std::move(root), std::move(name),
                   ExclusionMatcher({"*.tmp"}, true), true, 1704067200.5, std::move(available));
}

TEST(SyncJobTest, KeepsItsFieldsAndStartsWithOneGibibyteOfHeadroom) {
    const SyncJob job = makeJob("/media/u/Drive/Backups", "Photos");
    EXPECT_EQ(job.pairID.text(), "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    EXPECT_EQ(job.sourceFolder, "/home/u/Photos");
    EXPECT_TRUE(job.exclusions.isExcluded("a/b.tmp"));
    EXPECT_TRUE(job.verifyCopies);
    EXPECT_EQ(job.runDate, 1704067200.5);
    EXPECT_EQ(job.downloadHeadroomBytes, 1'073'741'824);
}

TEST(SyncJobTest, DerivedLocations) {
    const SyncJob job = makeJob("/media/u/Drive/Backups", " Photos ");
    EXPECT_EQ(job.destinationFolder(), "/media/u/Drive/Backups/ Photos ");  // name unchanged
    EXPECT_EQ(job.manifestURL(),
              "/media/u/Drive/Backups/.Harborline/manifest-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"
              ".json");
    // A root that already ends in a slash gets no second one.
    EXPECT_EQ(makeJob("/media/u/Drive/", "Photos").destinationFolder(), "/media/u/Drive/Photos");
}

TEST(SyncJobTest, CopiesShareTheDestinationTest) {
    int calls = 0;
    bool reachable = true;
    // The lambda captures by reference, so the job and its copy reach the same two locals.
    // Changing reachable after the copy is made shows that each call asks again: one call per
    // object gives two in all.
    const SyncJob job = makeJob("/r", "p", [&] {
        ++calls;
        return reachable;
    });
    const SyncJob copy = job;
    EXPECT_TRUE(copy.isDestinationAvailable());
    reachable = false;
    EXPECT_FALSE(job.isDestinationAvailable());
    EXPECT_EQ(calls, 2);
}

struct NameCase {
    std::string name;
    bool valid;
};

TEST(SyncJobTest, ValidPairFolderNames) {
    // Outer blanks, Unicode ones included, are ignored only for the check: " . " fails because "."
    // is left, while " Photos " passes with its spaces.
    const std::vector<NameCase> cases{
        {"Photos", true},
        {" Photos ", true},
        {".harborline", true},  // letter case counts
        {".Harborline-archive", true},
        {"...", true},
        {"a.b", true},
        {"\n", true},           // line breaks are not trimmed
        {"Photos\r\n", true},
        {"caf\xC3\xA9", true},
        {"bad\xFF", true},      // bytes that are not UTF-8 are a name like any other
        {"", false},
        {"   ", false},
        {"\t", false},
        {"\xC2\xA0\xE3\x80\x80", false},  // no-break space, ideographic space
        {".", false},
        {"..", false},
        {" . ", false},
        {"\t..\xE2\x80\x83", false},  // tab, "..", em space
        {"a/b", false},
        {"/", false},
        {"a:b", false},
        {".Harborline", false},
        {".Harborline-Archive", false},
        {" .Harborline\t", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SyncJob::isValidPairFolderName(c.name), c.valid) << "'" << c.name << "'";
    }
}

}  // namespace
}  // namespace harborline
