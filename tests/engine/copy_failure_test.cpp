/*
 * Gives describeCopyFailure errors as a failed copy produces them and compares the sentence meant
 * for the user. The path in the error decides which side is blamed: the temporary file's path
 * leads to a sentence about the backup drive, the source's path to one about reading the file.
 * Kind and code must pass through unchanged, while the path becomes the source's. Cancellations
 * and the engine's own errors must come back untouched.
 */
#include "engine/copy_failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "engine/sync_error.h"

namespace harborline {
namespace {

// The two paths are defined above kCases because its entries use them while being built, and
// globals in one source file are initialised from top to bottom.
const std::string kSource = "/home/ada/Documents/report.odt";
const std::string kTemporary =
    "/media/ada/Backup/Harborline/Documents/.harborline-tmp-79CE7CF6-0C5A-4D1E-9F61-3B2A8E4D5C10";

// Builds the opening that all expected sentences share. The escaped bytes are the curly quotation
// marks in UTF-8.
std::string copyOf(const std::string& rest) {
    return "Could not copy \xE2\x80\x9C" + kSource + "\xE2\x80\x9D" + rest;
}

struct MessageCase {
    const char* name;
    Error error;
    std::string expected;  // the description the user reads
};

// Makes GoogleTest print the case's name instead of the object's bytes.
void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

class CopyFailureTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(CopyFailureTest, NamesTheFileAndTheCauseNeverTheTemporaryName) {
    const MessageCase& c = GetParam();

    const Error told = describeCopyFailure(c.error, kSource, kTemporary);

    EXPECT_EQ(told.description, c.expected);
    // Follows from the match above as long as the table is right. It also catches a temporary name
    // that slipped into an expected text.
    EXPECT_EQ(told.description.find(".harborline-tmp-"), std::string::npos);
    EXPECT_EQ(told.kind, c.error.kind);
    EXPECT_EQ(told.code, c.error.code);
}

// The same code can need two sentences: EACCES on the temporary file means no permission to write
// on the drive, on the source no permission to read it. EIO is split in the same way. Codes
// without a sentence of their own, such as EMLINK and ENOMEM, end with the system's error text in
// lower case. Entries with code 0 have no errno to go by.
const std::vector<MessageCase> kCases = {
    // Writing the temporary copy on the drive.
    {"readOnlyDrive", errorFromErrno(EROFS, "Could not create", kTemporary),
     copyOf(" to the backup drive: the drive is mounted read-only.")},
    {"fullDrive", errorFromErrno(ENOSPC, "Could not copy to", kTemporary),
     copyOf(" to the backup drive: the drive is full.")},
    {"quota", errorFromErrno(EDQUOT, "Could not write", kTemporary),
     copyOf(" to the backup drive: your disk quota on the drive is used up.")},
    {"noPermissionOnTheDrive", errorFromErrno(EACCES, "Could not create", kTemporary),
     copyOf(" to the backup drive: you do not have permission to write in its folder on the "
            "drive.")},
    {"tooLargeForFat", errorFromErrno(EFBIG, "Could not copy to", kTemporary),
     copyOf(" to the backup drive: the file is too large for the drive's file system.")},
    {"failingDrive", errorFromErrno(EIO, "Could not set the time of", kTemporary),
     copyOf(" to the backup drive: the drive reported a read or write error.")},
    {"driveGone", errorFromErrno(ENODEV, "Could not create", kTemporary),
     copyOf(" to the backup drive: the drive or its folder on it is no longer there.")},
    {"linkOnTheWay", errorFromErrno(ELOOP, "Could not copy to", kTemporary),
     copyOf(" to the backup drive: a folder on the way on the drive is a symbolic link or not a "
            "folder.")},
    {"shareNotAnswering", errorFromErrno(ETIMEDOUT, "Could not write", kTemporary),
     copyOf(" to the backup drive: the network share did not answer.")},
    {"otherDriveError", errorFromErrno(EMLINK, "Could not create", kTemporary),
     copyOf(" to the backup drive: writing to the drive failed (too many links).")},
    {"refusedByTheConfinedView",
     Error{ErrorKind::permissionDenied, 0, kTemporary,
           "Harborline does not change \xE2\x80\x9C" + kTemporary +
               "\xE2\x80\x9D: it lies outside the folder being written."},
     copyOf(" to the backup drive: Harborline does not write to that place on the drive.")},
    {"copyNotReadBack",
     Error{ErrorKind::io, 0, kTemporary, "Could not compute the checksum of " + kTemporary + "."},
     copyOf(" to the backup drive: the copy on the drive could not be read back to be checked.")},
    // Reading the file.
    {"unreadableFile", errorFromErrno(EACCES, "Could not open", kSource),
     copyOf(": you do not have permission to read it.")},
    {"fileRemoved", errorFromErrno(ENOENT, "Could not copy", kSource),
     copyOf(": it was removed or renamed while it was being copied.")},
    {"failingSourceDisk", errorFromErrno(EIO, "Could not read", kSource),
     copyOf(": its disk reported a read error.")},
    {"noLongerAFile", errorFromErrno(EINVAL, "Only files and links can be copied, not", kSource),
     copyOf(": it is no longer a file.")},
    {"otherSourceError", errorFromErrno(ENOMEM, "Could not read", kSource),
     copyOf(": reading it failed (cannot allocate memory).")},
    {"sourceNotReadForTheCheck",
     Error{ErrorKind::io, 0, kSource, "Could not compute the checksum of " + kSource + "."},
     copyOf(": it could not be read to check the copy.")},
};

INSTANTIATE_TEST_SUITE_P(Messages, CopyFailureTest, ::testing::ValuesIn(kCases),
                         [](const auto& parameter) { return std::string(parameter.param.name); });

TEST(CopyFailureTest, TheFileBecomesThePathConcerned) {
    const Error told = describeCopyFailure(errorFromErrno(EROFS, "Could not create", kTemporary),
                                           kSource, kTemporary);
    // The error named the temporary file, yet the result must name the file the user knows.
    EXPECT_EQ(told.path, kSource);
    EXPECT_EQ(told.kind, ErrorKind::readOnly);
}

TEST(CopyFailureTest, CancellationsAndTheEnginesOwnSentencesStayAsTheyAre) {
    // This error is already a finished sentence, so the whole object is compared, not just its
    // description.
    const Error mismatch = SyncError::verificationFailed().toError();
    EXPECT_EQ(describeCopyFailure(mismatch, kSource, kTemporary), mismatch);
    EXPECT_EQ(describeCopyFailure(cancellationError(), kSource, kTemporary), cancellationError());
}

}  // namespace
}  // namespace harborline
