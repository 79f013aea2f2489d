// What the Linux file system's copy keeps beyond content and times: holes of sparse files and the
// user's extended attributes; and what it refuses: a copy of a file that changed while it was
// being copied, which would mix two versions. Also the precision it reports for times, and its
// file locks, which a process's end releases however it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/file_system.h"
#include "tests/support/raw_files.h"
#include "tests/support/temporary_folder.h"

namespace harborline {
namespace {

using testing::TemporaryFolder;

// GoogleTest builds a fresh fixture for each test, so no test sees files, locks or state left by
// another. The folder is declared before the file system object and therefore outlives it.
class LinuxCopyTest : public ::testing::Test {
  protected:
    TemporaryFolder temp;
    std::unique_ptr<platform::FileSystem> fs = platform::makeLinuxFileSystem();
};

TEST_F(LinuxCopyTest, ASparseFileKeepsItsHolesAndReadsTheSame) {
    // 64 << 20 is 67,108,864 bytes. Extending the empty file with ftruncate allocates no data
    // where holes are supported, so just the three short writes below take up blocks.
    constexpr off_t kSize = 64 << 20;
    const std::string source = temp / "sparse";
    const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "middle", 6, kSize / 2), 6);
    // This write ends exactly at kSize and does not grow the file. A copy has to find data again
    // after the second hole, right up to the last byte.
    ASSERT_EQ(::pwrite(fd, "tail", 4, kSize - 4), 4);
    ::close(fd);
    struct stat original {};
    ASSERT_EQ(::stat(source.c_str(), &original), 0);
    // st_blocks counts units of 512 bytes whatever the file system's own block size. The source is
    // measured first, because a source that already takes more than 4 MiB would make the same
    // limit on the copy meaningless.
    if (original.st_blocks * 512 > (4 << 20)) {
        GTEST_SKIP() << "Skipped: the temporary folder's file system keeps no holes.";
    }

    ASSERT_TRUE(fs->copyItem(source, temp / "copy").hasValue());

    struct stat copy {};
    ASSERT_EQ(::stat((temp / "copy").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_size, kSize);
    // The size is the same whether a hole was kept or filled with zeros, so the space taken is
    // what shows the holes. The comparison after it proves that the data still lies at the right
    // offsets.
    EXPECT_LE(copy.st_blocks * 512, 4 << 20) << "the copy was written out in full";
    EXPECT_EQ(testing::readRawFile(temp / "copy"), testing::readRawFile(source));
}

TEST_F(LinuxCopyTest, UserAttributesAreCopiedAndOthersAreNot) {
    const std::string source = temp / "tagged";
    testing::writeRawFile(source, "content");
    // The first attribute doubles as a probe: if it can't be set, the test has nothing to copy and
    // is skipped.
    if (::setxattr(source.c_str(), "user.colour", "blue", 4, 0) != 0) {
        GTEST_SKIP() << "Skipped: the temporary folder's file system keeps no user attributes.";
    }
    // An attribute with an empty value is still an attribute. getxattr returns 0 for it and -1 for
    // a missing one, so the check for 0 below catches a copy that drops empty values.
    ASSERT_EQ(::setxattr(source.c_str(), "user.empty", "", 0, 0), 0);
    // Setting an attribute in this namespace needs privileges that an ordinary user lacks. Its
    // absence from the copy is checked only if the source really got it.
    const bool trusted = ::setxattr(source.c_str(), "trusted.system-only", "x", 1, 0) == 0;

    ASSERT_TRUE(fs->copyItem(source, temp / "copy").hasValue());

    const std::string copy = temp / "copy";
    char value[16] = {};
    EXPECT_EQ(::getxattr(copy.c_str(), "user.colour", value, sizeof value), 4);
    EXPECT_EQ(std::string(value, 4), "blue");
    EXPECT_EQ(::getxattr(copy.c_str(), "user.empty", value, sizeof value), 0);
    if (trusted) {
        EXPECT_EQ(::getxattr(copy.c_str(), "trusted.system-only", value, sizeof value), -1);
    }
}

// A writer rewrites a large file in place, one version after the other (each version is one byte
// value throughout), while it is copied again and again. A copy that succeeds must hold exactly
// one version; the race must have been caught at least once.
TEST_F(LinuxCopyTest, AFileRewrittenDuringItsCopyIsRefusedNeverCopiedTorn) {
    constexpr std::size_t kSize = 32 << 20;
    constexpr std::size_t kChunk = 1 << 20;
    const std::string source = temp / "large";
    testing::writeRawFile(source, std::string(kSize, 'a'));
    // An ASSERT that fails in the loop returns from the test at once. The jthread's destructor
    // then requests a stop and joins, and the folder, a member of the fixture, is still there
    // while the writer finishes.
    std::jthread writer = testing::keepRewriting(source, kSize, kChunk);

    int refused = 0;
    int torn = 0;
    // The race depends on timing, so the loop goes on until three copies were refused, or gives up
    // after 200 attempts. Each attempt has its own target name.
    for (int attempt = 0; attempt < 200 && refused < 3; ++attempt) {
        const std::string target = temp / ("copy" + std::to_string(attempt));
        const auto copied = fs->copyItem(source, target);
        if (!copied) {
            ASSERT_EQ(copied.error().kind, ErrorKind::sourceChanged) << copied.error().description;
            // The message must name the source file, and a refusal must leave nothing at the
            // target that could pass for a finished copy.
            EXPECT_NE(copied.error().description.find(source), std::string::npos);
            EXPECT_FALSE(testing::rawStatus(target).exists) << "a refused copy was left";
            ++refused;
            continue;
        }
        const std::string content = testing::readRawFile(target);
        // The first byte stands for the version: \"aaaa\" has no other byte and gives npos, while
        // \"aabb\" gives position 2 and counts as torn.
        if (content.find_first_not_of(content.front()) != std::string::npos) {
            ++torn;
        }
        ::unlink(target.c_str());
    }
    writer.request_stop();
    writer.join();

    EXPECT_EQ(torn, 0) << "copies that mix two versions were called good";
    EXPECT_GT(refused, 0) << "the writer never raced a copy";
}

TEST_F(LinuxCopyTest, TimeGranularityFollowsWhatTheFolderTimeShows) {
    struct Case {
        std::int64_t seconds;
        std::int64_t nanoseconds;
        std::int64_t expected;
    };
    // The coarsest precision that could have produced the time is expected: a nanosecond part
    // means exact times, an odd whole second rules out steps of two seconds, and an even whole
    // second such as 1,700,000,000 rules out nothing.
    for (const Case c : {Case{1'700'000'001, 123'456'789, platform::kExactTimes},
                         Case{1'700'000'000, 1, platform::kExactTimes},
                         Case{1'700'000'001, 0, platform::kWholeSecondTimes},
                         Case{1'700'000'000, 0, platform::kTwoSecondTimes}}) {
        SCOPED_TRACE(std::to_string(c.seconds) + "." + std::to_string(c.nanoseconds));
        // The time is set on the folder itself, right before it is asked for, since creating or
        // removing an entry in the folder would change it.
        testing::setRawModified(temp.path(), c.seconds, c.nanoseconds);
        EXPECT_EQ(fs->timeGranularity(temp.path()), c.expected);
        auto confined = fs->confinedTo(temp.path());
        ASSERT_TRUE(confined.hasValue());
        EXPECT_EQ((*confined)->timeGranularity(temp.path()), c.expected);
    }
    // A folder whose time can't be read gets the coarsest answer.
    EXPECT_EQ(fs->timeGranularity(temp / "missing"), platform::kTwoSecondTimes);
}

TEST_F(LinuxCopyTest, ALockIsExclusiveKeepsItsNotesAndEndsWithItsHolder) {
    const std::string path = temp / "pair.lock";
    // With false as the second argument a missing lock file is an error and is not created; with
    // true it is created.
    EXPECT_EQ(fs->lockFile(path, false).error().kind, ErrorKind::notFound);
    EXPECT_FALSE(testing::rawStatus(path).exists);

    auto first = fs->lockFile(path, true);
    ASSERT_TRUE(first.hasValue()) << first.error().description;
    // The longer note comes first on purpose: if the second write did not cut the file, \"owner\"
    // would be read back with the rest of the first note behind it.
    ASSERT_TRUE((*first)->write("a longer first note").hasValue());
    ASSERT_TRUE((*first)->write("owner").hasValue());
    EXPECT_EQ((*first)->read().valueOr(""), "owner");
    // This second attempt comes from the same process, so the lock must also exclude holders
    // within one process, which classic POSIX record locks do not.
    const auto second = fs->lockFile(path, true);
    ASSERT_FALSE(second.hasValue());
    EXPECT_EQ(second.error().kind, ErrorKind::busy);

    // This destroys the lock object inside the result and so releases the lock. The file and its
    // note stay, which is why the third call succeeds without creating anything.
    first->reset();
    auto third = fs->lockFile(path, false);
    ASSERT_TRUE(third.hasValue());
    EXPECT_EQ((*third)->read().valueOr(""), "owner");
}

TEST_F(LinuxCopyTest, ALockHeldByAKilledProcessIsFreeAgain) {
    const std::string path = temp / "pair.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child takes the lock itself after the fork, and held stays in scope while it pauses,
        // so the lock is not released by a destructor before the kill.
        auto held = platform::makeLinuxFileSystem()->lockFile(path, true);
        const char signal = held ? '1' : '0';
        (void)::write(ready[1], &signal, 1);
        ::pause();
        ::_exit(0);
    }
    char signal = 0;
    // The read blocks until the child has tried to take the lock, so the busy check below can't
    // run too early.
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(signal, '1');
    EXPECT_EQ(fs->lockFile(path, false).error().kind, ErrorKind::busy);

    ::kill(child, SIGKILL);
    // kill only sends the signal. Waiting for the child makes sure that it has ended, and its lock
    // with it, before the lock is asked for again.
    int status = 0;
    ::waitpid(child, &status, 0);

    EXPECT_TRUE(fs->lockFile(path, false).hasValue());
}

}  // namespace
}  // namespace harborline
