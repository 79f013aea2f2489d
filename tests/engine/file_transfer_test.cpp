/*
 * Runs copyFile against real folders in a temporary directory, with a fault-injecting file system
 * in between that can fail, delay or count single operations. The behaviour pinned down is a
 * sequence: test the space if the source is online-only, make the target's folder, copy to a
 * temporary name, compare digests if asked, rename over the target, then read its status for the
 * manifest. Hooks placed before an operation let a test look at or change the disk in the middle
 * of that sequence. The last, parameterised test breaks the steps one by one and demands that the
 * drive and the manifest stay as they were.
 */
#include "engine/file_transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/exclusion_matcher.h"
#include "engine/sha256.h"
#include "engine/sync_error.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/folder_contents.h"
#include "tests/support/raw_files.h"
#include "tests/support/temporary_folder.h"

namespace harborline {
namespace {

using testing::FaultyFileSystem;
using testing::Operation;
using testing::PathMatch;
using testing::TemporaryFolder;

constexpr std::int64_t kGiB = std::int64_t{1} << 30;

// Near 1.7e9 a double has steps of about 2.4e-7 s, so the last digits of the nanoseconds are lost.
// The copy test therefore compares such times with a margin of 1e-6.
double secondsOf(const testing::RawStatus& status) {
    return static_cast<double>(status.modifiedSeconds) +
           static_cast<double>(status.modifiedNanoseconds) / 1e9;
}

// The shared set-up: a source folder, a drive with the pair's folder "Pair", and the confined
// view of the drive that a run writes through, both behind the fault-injecting file system.
class FileTransferTest : public ::testing::Test {
  public:
    // The folders have to exist before the view is made: root is what confinedTo confines to, and
    // the pair's folder lies inside it.
    FileTransferTest() {
        testing::makeRawFolder(source);
        testing::makeRawFolder(root);
        testing::makeRawFolder(pair);
        auto view = fs.confinedTo(root);
        EXPECT_TRUE(view) << view.error().description;
        drive = std::move(*view);
    }

    // Every call makes a new job with its own random id. The callback returns true each time, and
    // no exclusion patterns are given.
    SyncJob job(bool verify) const {
        return SyncJob(Uuid::random(), source, root, "Pair", ExclusionMatcher({}, true), verify,
                       1709647629.0, [] { return true; });
    }

    // Copies to the same relative path on the drive. Source access goes through fs and target
    // access through the confined view. The manifest belongs to the fixture, so entries of several
    // transfers in one test add up.
    Result<std::int64_t> transfer(const std::string& path, bool verify = false,
                                  std::int64_t headroom = kGiB) {
        SyncJob copyJob = job(verify);
        copyJob.downloadHeadroomBytes = headroom;
        return copyFile(TransferSides{fs, *drive}, RelativePath(path), RelativePath(path), copyJob,
                        manifest);
    }

    std::string inSource(const std::string& path) const { return source + "/" + path; }
    std::string onDrive(const std::string& path) const { return pair + "/" + path; }

    // Paths below the pair's folder whose name is a temporary copy's.
    std::vector<std::string> temporaryFiles() const {
        // Finds the copies by their name's prefix alone, at any depth, since the rest of the name
        // isn't known to the tests. For "sub/x" the part after the last slash, "x", is what gets
        // tested.
        std::vector<std::string> found;
        for (const auto& [path, item] : testing::readFolderContents(pair)) {
            const auto slash = path.find_last_of('/');
            const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            if (name.starts_with(ExclusionMatcher::tempFilePrefix)) {
                found.push_back(path);
            }
        }
        return found;
    }

    // Appends `bytes` to every temporary copy in the pair's folder (a copy that went wrong).
    void spoilTemporaryFiles(const std::string& bytes) const {
        // The ASSERT macros return from the function they stand in, which is why this helper
        // returns void. The calling test runs on after a failure here, though it is marked as
        // failed.
        for (const auto& path : temporaryFiles()) {
            const int fd = ::open(onDrive(path).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            ::close(fd);
        }
    }

    // The order of these fields matters, as they are initialised from top to bottom. The paths are
    // built from temp, pair from root, and fs wraps the file system that real owns. Destruction
    // runs the other way, so the view in drive goes before fs, from which it was made.
    TemporaryFolder temp;
    std::string source = temp / "source";
    std::string root = temp / "drive";
    std::string pair = root + "/Pair";
    std::unique_ptr<platform::FileSystem> real = platform::makeLinuxFileSystem();
    FaultyFileSystem fs{*real};
    std::unique_ptr<platform::FileSystem> drive;
    Manifest manifest;
};

TEST_F(FileTransferTest, CopiesContentTimeAndModeAndRecordsTheCopy) {
    // Over 1 MiB, so that each digest takes more than one read.
    std::string content(1536 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // Adding i / 1024 shifts the pattern from one KiB to the next: byte 0 is 0, while byte
        // 1024 is 7168 + 1, which is 1 in eight bits. Neighbouring blocks thus differ, and
        // swapping them would change the content and its digest.
        content[i] = static_cast<char>(i * 7 + i / 1024);
    }
    // Each round has a folder of its own, so the second copy also starts without a target and has
    // to make both folder levels on the drive.
    for (const bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "verified" : "not verified");
        const std::string folder = verify ? "verified" : "plain";
        testing::makeRawFolder(inSource(folder));
        const std::string path = folder + "/deep/f.bin";
        testing::makeRawFolder(inSource(folder + "/deep"));
        testing::writeRawFile(inSource(path), content, 0640);
        // The time has to be set after the content, because writing the file moves its
        // modification time to the present.
        testing::setRawModified(inSource(path), 1700000000, 123456789);

        const auto copied = transfer(path, verify);

        ASSERT_TRUE(copied) << copied.error().description;
        EXPECT_EQ(*copied, static_cast<std::int64_t>(content.size()));
        EXPECT_EQ(testing::readRawFile(onDrive(path)), content);
        const auto status = testing::rawStatus(onDrive(path));
        EXPECT_EQ(status.modifiedSeconds, 1700000000);
        EXPECT_EQ(status.modifiedNanoseconds, 123456789);
        EXPECT_EQ(status.permissions, 0640u);
        ASSERT_TRUE(manifest.entries.contains(RelativePath(path)));
        const ManifestEntry& entry = manifest.entries.at(RelativePath(path));
        EXPECT_EQ(entry.size, static_cast<std::int64_t>(content.size()));
        EXPECT_NEAR(entry.modified, secondsOf(status), 1e-6);
        // A digest is recorded only for a verified copy; without verification the entry has none,
        // which is different from an empty text.
        EXPECT_EQ(entry.sha256,
                  verify ? std::optional<std::string>(sha256Hex(content)) : std::nullopt);
    }
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(FileTransferTest, KeepsEveryModeBit) {
    // 0444 denies writing even to the owner, so the copy has to be filled before it ends up with
    // that mode. 02750 carries the set-group-ID bit above the nine permission bits. The file names
    // use the decimal value, so 0600 gives "mode-384".
    const std::vector<mode_t> modes = {0600, 0755, 0444, 0604, 02750};
    for (const mode_t mode : modes) {
        const std::string path = "mode-" + std::to_string(mode);
        testing::writeRawFile(inSource(path), "x", mode);
        const auto copied = transfer(path, true);
        ASSERT_TRUE(copied) << copied.error().description;
        EXPECT_EQ(testing::rawStatus(onDrive(path)).permissions, mode) << std::oct << mode;
    }
}

TEST_F(FileTransferTest, LinkIsCopiedAsALinkAndNeverHashed) {
    // The target doesn't exist, so any step that followed the link instead of handling the link
    // itself would fail. The size of a link is the length of this text, 27 bytes.
    const std::string target = "../elsewhere/missing target";
    testing::makeRawLink(target, inSource("link"));
    testing::setRawModified(inSource("link"), 1600000000, 5000);

    const auto copied = transfer("link", true);

    ASSERT_TRUE(copied) << copied.error().description;
    EXPECT_EQ(*copied, static_cast<std::int64_t>(target.size()));
    const auto status = testing::rawStatus(onDrive("link"));
    EXPECT_TRUE(status.isLink);
    EXPECT_EQ(testing::rawLinkTarget(onDrive("link")), target);
    EXPECT_EQ(status.modifiedSeconds, 1600000000);
    EXPECT_EQ(status.modifiedNanoseconds, 5000);
    // Verification was asked for, yet nothing may be opened for reading: a link has no content to
    // hash. The expected manifest entry accordingly has no digest.
    EXPECT_EQ(fs.callCount(Operation::openForReading), 0);
    ASSERT_TRUE(manifest.entries.contains(RelativePath("link")));
    EXPECT_EQ(manifest.entries.at(RelativePath("link")),
              ManifestEntry(static_cast<std::int64_t>(target.size()), secondsOf(status)));
}

TEST_F(FileTransferTest, ReplacesAnExistingTargetInOneRename) {
    testing::writeRawFile(onDrive("f.txt"), "old content");
    testing::writeRawFile(inSource("f.txt"), "new content, longer");
    // Proves that the hook ran. Without this flag the expectations inside it would be skipped
    // silently if no rename took place below the pair's folder.
    bool checked = false;
    fs.runBefore(Operation::rename, PathMatch::below(pair), [&] {
        // Right before the rename the target is still whole and the copy waits beside it.
        checked = true;
        EXPECT_EQ(testing::readRawFile(onDrive("f.txt")), "old content");
        const auto temporaries = temporaryFiles();
        ASSERT_EQ(temporaries.size(), 1u);
        EXPECT_EQ(testing::readRawFile(onDrive(temporaries[0])), "new content, longer");
    });

    const auto copied = transfer("f.txt", true);

    ASSERT_TRUE(copied) << copied.error().description;
    EXPECT_TRUE(checked);
    EXPECT_EQ(fs.callCount(Operation::rename), 1);
    EXPECT_EQ(testing::readRawFile(onDrive("f.txt")), "new content, longer");
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(FileTransferTest, SourceGoneSinceTheScanLeavesNothingOnTheDrive) {
    testing::makeRawFolder(inSource("sub"));
    testing::writeRawFile(inSource("sub/gone.txt"), "soon gone");
    // Removing the file after creating it leaves its folder in place, so the error has to name the
    // file. The drive must not even have received the folder "sub".
    ASSERT_EQ(::unlink(inSource("sub/gone.txt").c_str()), 0);

    const auto copied = transfer("sub/gone.txt");

    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().kind, ErrorKind::notFound);
    EXPECT_EQ(copied.error().code, ENOENT);
    EXPECT_EQ(copied.error().path, inSource("sub/gone.txt"));
    EXPECT_TRUE(testing::readFolderContents(pair).empty());
    EXPECT_TRUE(manifest.entries.empty());
}

TEST_F(FileTransferTest, TargetFolderThatCannotBeMadeFailsWithItsError) {
    testing::makeRawFolder(inSource("sub"));
    testing::writeRawFile(inSource("sub/f.txt"), "data");
    fs.failOn(Operation::createDirectory, PathMatch::exactly(onDrive("sub")), EACCES);

    const auto copied = transfer("sub/f.txt");

    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().kind, ErrorKind::permissionDenied);
    // The error names the folder that couldn't be made, on the drive's side, and not the file that
    // was to go into it.
    EXPECT_EQ(copied.error().path, onDrive("sub"));
    EXPECT_TRUE(testing::readFolderContents(pair).empty());
}

TEST_F(FileTransferTest, ReturnsTheSourceSizeWhateverSizeTheCopyHas) {
    testing::writeRawFile(inSource("f.txt"), "12345");
    // The hook adds 3 bytes to the finished copy of 5 just before it is renamed. Without
    // verification nothing notices, so the call returns 5 from the source while the manifest gets
    // 8 from the status read afterwards.
    fs.runBefore(Operation::rename, PathMatch::below(pair), [&] { spoilTemporaryFiles("678"); });

    const auto copied = transfer("f.txt");

    ASSERT_TRUE(copied) << copied.error().description;
    EXPECT_EQ(*copied, 5);
    // The manifest records what is on the drive.
    EXPECT_EQ(manifest.entries.at(RelativePath("f.txt")).size, 8);
}

TEST_F(FileTransferTest, TargetGoneRightAfterTheRenameIsASuccessWithoutManifestEntry) {
    testing::writeRawFile(inSource("f.txt"), "12345");
    // The hook removes the target just before its status is read. The rename has succeeded by
    // then, so the copy still counts, but with no status there is nothing to record. An unlink
    // that comes before the target exists does nothing, and its result is ignored.
    fs.runBefore(Operation::status, PathMatch::exactly(onDrive("f.txt")),
                 [&] { ::unlink(onDrive("f.txt").c_str()); });

    const auto copied = transfer("f.txt");

    ASSERT_TRUE(copied) << copied.error().description;
    EXPECT_EQ(*copied, 5);
    EXPECT_TRUE(manifest.entries.empty());
}

TEST_F(FileTransferTest, OnlineOnlyFileNeedsItsSizePlusTheHeadroomFree) {
    struct Case {
        std::optional<std::int64_t> available;
        bool copies;
    };
    const std::vector<Case> cases = {
        {kGiB + 10, true},  // exactly size + headroom
        {kGiB + 9, false},
        {std::nullopt, true},  // nothing reported, nothing refused
    };
    int index = 0;
    for (const Case& c : cases) {
        // A new name per case keeps the cases apart: a file copied by an earlier one can't make
        // the check for a missing target fail.
        const std::string path = "online-" + std::to_string(index++) + ".txt";
        SCOPED_TRACE(path);
        testing::writeRawFile(inSource(path), "0123456789");
        fs.setOnlineOnly(inSource(path));
        fs.setAvailableCapacity(c.available);
        // The counter runs on through all cases, so only the difference tells whether this
        // transfer started a download.
        const int downloadsBefore = fs.callCount(Operation::coordinateReading);

        const auto copied = transfer(path);
        // The same question put to the check directly, with the file's 10 bytes and the same
        // headroom. It has to give the same verdict and, on refusal, the same message as the copy.
        const auto space = ensureDownloadSpace(fs, 10, source, kGiB);

        EXPECT_EQ(static_cast<bool>(copied), c.copies);
        EXPECT_EQ(static_cast<bool>(space), c.copies);
        EXPECT_EQ(fs.callCount(Operation::coordinateReading) - downloadsBefore, c.copies ? 1 : 0);
        if (c.copies) {
            EXPECT_EQ(testing::readRawFile(onDrive(path)), "0123456789");
        } else {
            // The message gives the need first and the free space second. Here they are one byte
            // apart, which also shows that the headroom is counted in the need.
            const std::string expected =
                SyncError::insufficientSpaceForDownload(kGiB + 10, kGiB + 9).errorDescription();
            ASSERT_FALSE(copied);
            EXPECT_EQ(copied.error().description, expected);
            ASSERT_FALSE(space);
            EXPECT_EQ(space.error().description, expected);
            EXPECT_FALSE(testing::rawStatus(onDrive(path)).exists);
        }
    }
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(FileTransferTest, HeadroomIsTheJobsAndLocalFilesNeedNoSpaceTest) {
    testing::writeRawFile(inSource("online.txt"), "0123456789");
    testing::writeRawFile(inSource("local.txt"), "0123456789");
    fs.setOnlineOnly(inSource("online.txt"));
    // Exactly the size of the file is free. With a headroom of 0 the need is 10 and fits; with a
    // headroom of 1 it is 11 and is refused.
    fs.setAvailableCapacity(10);

    EXPECT_TRUE(transfer("online.txt", false, 0));
    EXPECT_FALSE(transfer("online.txt", false, 1));
    // The local file is copied with the default headroom of one GiB, far more than the 10 bytes
    // reported free. It passes because the capacity isn't even asked for.
    const int asked = fs.callCount(Operation::availableCapacity);
    EXPECT_TRUE(transfer("local.txt"));
    EXPECT_EQ(fs.callCount(Operation::availableCapacity), asked);
}

// --- Every failure after the temporary file's name is chosen --------------------------------

struct TransferFailure {
    const char* name;
    bool verify;
    // Plants the fault, and runs after the test has written its files and noted their state. It
    // takes the fixture as an argument because the table is built before any fixture exists, and
    // it can reach the fixture's members because they are public.
    std::function<void(FileTransferTest&)> arrange;
    ErrorKind kind;
    int code;                 // 0: not checked
    std::string description;  // empty: not checked
};

// GoogleTest finds this function through the argument's namespace and uses it to print the
// parameter. Otherwise it would dump the raw bytes of the struct.
void PrintTo(const TransferFailure& failure, std::ostream* out) { *out << failure.name; }

// Combines the shared set-up with a parameter, so plain TEST_F tests and this table can use the
// same folders and helpers.
class FileTransferFailureTest : public FileTransferTest,
                                public ::testing::WithParamInterface<TransferFailure> {};

TEST_P(FileTransferFailureTest, LeavesTheOldTargetTheManifestAndNoTemporaryFile) {
    const TransferFailure& failure = GetParam();
    testing::writeRawFile(onDrive("f.txt"), "the old version", 0600);
    testing::setRawModified(onDrive("f.txt"), 1500000000, 1);
    testing::writeRawFile(inSource("f.txt"), "the new one", 0644);
    // The entry fits the old target, whose text is 15 bytes long. The one for "other" has no file
    // at all and shows whether a failure disturbs entries that have nothing to do with the copy.
    manifest.entries.emplace(RelativePath("f.txt"), ManifestEntry(15, 1500000000.0));
    manifest.entries.emplace(RelativePath("other"), ManifestEntry(1, 2.0, std::string(64, 'a')));
    const Manifest before = manifest;
    // The state is noted before the fault is planted, so whatever the arranged hooks or the failed
    // copy leave behind shows up as a difference.
    const auto driveBefore = testing::readFolderContents(pair);
    failure.arrange(*this);

    const auto copied = transfer("f.txt", failure.verify);

    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().kind, failure.kind) << copied.error().description;
    if (failure.code != 0) {
        EXPECT_EQ(copied.error().code, failure.code);
    }
    if (!failure.description.empty()) {
        EXPECT_EQ(copied.error().description, failure.description);
    }
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_EQ(testing::readFolderContents(pair), driveBefore);
    EXPECT_EQ(manifest, before);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FileTransferFailureTest,
    ::testing::Values(
        TransferFailure{"CopyToTheTemporaryFileFails", false,
                        [](FileTransferTest& fixture) {
                            fixture.fs.failOn(Operation::copyItem, PathMatch::below(fixture.pair),
                                              ENOSPC);
                        },
                        ErrorKind::noSpace, ENOSPC, ""},
        TransferFailure{"SourceCannotBeReadForItsDigest", true,
                        [](FileTransferTest& fixture) {
                            // Only the source's path is matched, so the read that fails is the one
                            // for the source's digest. The next case matches below the pair's
                            // folder and hits the copy instead.
                            fixture.fs.failOn(Operation::streamRead,
                                              PathMatch::exactly(fixture.inSource("f.txt")), EIO);
                        },
                        ErrorKind::io, EIO, ""},
        TransferFailure{"CopyCannotBeReadForItsDigest", true,
                        [](FileTransferTest& fixture) {
                            fixture.fs.failOn(Operation::streamRead, PathMatch::below(fixture.pair),
                                              EIO);
                        },
                        ErrorKind::io, EIO, ""},
        TransferFailure{"CopyCannotBeOpenedForItsDigest", true,
                        [](FileTransferTest& fixture) {
                            fixture.fs.failOn(Operation::openForReading,
                                              PathMatch::below(fixture.pair), EACCES);
                        },
                        ErrorKind::permissionDenied, EACCES, ""},
        TransferFailure{"DigestsDiffer", true,
                        [](FileTransferTest& fixture) {
                            // The copy is complete when it is opened for its digest. Adding a byte
                            // at that point changes the drive's side alone, so the two digests
                            // differ although no operation has failed.
                            fixture.fs.runBefore(Operation::openForReading,
                                                 PathMatch::below(fixture.pair),
                                                 [&fixture] { fixture.spoilTemporaryFiles("!"); });
                        },
                        ErrorKind::invalidData, 0, "The copy's checksum doesn't match the source."},
        TransferFailure{"RenameFails", false,
                        [](FileTransferTest& fixture) {
                            fixture.fs.failOn(Operation::rename, PathMatch::below(fixture.pair),
                                              EXDEV);
                        },
                        ErrorKind::crossDevice, EXDEV, ""},
        TransferFailure{"RenameFailsWithoutAnErrno", false,
                        [](FileTransferTest& fixture) {
                            // An errno of 0 stands for a failure without a reason. It has to come
                            // out as EIO and not as an error whose code says success.
                            fixture.fs.failOn(Operation::rename, PathMatch::below(fixture.pair), 0);
                        },
                        ErrorKind::io, EIO, ""},
        TransferFailure{"DownloadFails", false,
                        [](FileTransferTest& fixture) {
                            fixture.fs.setOnlineOnly(fixture.inSource("f.txt"), ENETDOWN);
                        },
                        ErrorKind::io, ENETDOWN, ""},
        TransferFailure{
            "NotEnoughSpaceToDownload", true,
            [](FileTransferTest& fixture) {
                fixture.fs.setOnlineOnly(fixture.inSource("f.txt"));
                // The new content has 11 bytes, so the need is kGiB + 11 and one byte is lacking.
                // The code is left unchecked with 0, and the message is compared instead.
                fixture.fs.setAvailableCapacity(kGiB + 10);
            },
            ErrorKind::noSpace, 0,
            SyncError::insufficientSpaceForDownload(kGiB + 11, kGiB + 10).errorDescription()}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace harborline
