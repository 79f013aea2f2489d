/*
 * Checks folder containment in two ways: by comparing the names in two path strings, and by asking
 * a file system, which also recognises a folder reached through another path. The first test is a
 * table of plain strings; the second builds real folders and a link in a temporary folder.
 */
#include "engine/folder_nesting.h"

#include <gtest/gtest.h>

#include "tests/support/raw_files.h"
#include "tests/support/temporary_folder.h"

namespace harborline {
namespace {

struct NestingCase {
    const char* path;
    const char* folder;
    bool within;
};

TEST(FolderNestingTest, PathsAreComparedNameByName) {
    // "/home/user" starts with the characters of "/home/u", yet its second name is "user", not
    // "u", so a bare prefix test would give the wrong answer.
    const NestingCase cases[] = {
        {"/home/u", "/home/u", true},
        {"/home/u/", "/home/u", true},
        {"/home/u/./Backups", "/home/u", true},
        {"/home/u/drive/Backups", "/home/u", true},
        {"/home/user", "/home/u", false},
        {"/home", "/home/u", false},
        {"/anything", "/", true},
        {"/mnt/d//Backups/Pair", "/mnt/d/Backups", true},
    };
    for (const NestingCase& nesting : cases) {
        EXPECT_EQ(FolderNesting::isWithin(nesting.path, nesting.folder), nesting.within)
            << nesting.path << " in " << nesting.folder;
    }
}

TEST(FolderNestingTest, ASecondPathToTheSameFolderIsSeenThroughItsIdentity) {
    const testing::TemporaryFolder temp;
    testing::makeRawFolder(temp / "home");
    testing::makeRawFolder(temp / "home/drive");
    testing::makeRawFolder(temp / "home/drive/Backups");
    // "alias" leads to "home", so "alias/drive/Backups" and "home/drive/Backups" are one folder
    // under two spellings.
    testing::makeRawLink(temp / "home", temp / "alias");
    testing::makeRawFolder(temp / "elsewhere");
    const auto fileSystem = platform::makeLinuxFileSystem();

    EXPECT_TRUE(FolderNesting::contains(*fileSystem, temp / "home", temp / "home/drive/Backups"));
    // The backup folder written through a link still lies in the source.
    EXPECT_TRUE(
        FolderNesting::contains(*fileSystem, temp / "home", temp / "alias/drive/Backups"));
    EXPECT_FALSE(
        FolderNesting::contains(*fileSystem, temp / "elsewhere", temp / "home/drive/Backups"));
    EXPECT_FALSE(FolderNesting::contains(*fileSystem, temp / "home/drive/Backups", temp / "home"));
}

}  // namespace
}  // namespace harborline
