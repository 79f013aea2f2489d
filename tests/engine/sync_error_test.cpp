/*
 * Checks the wording and error kind that SyncError gives for a range of failures, and that errors
 * compare equal only when their payloads do. Each table row is read through both
 * errorDescription() and toError(), which must give the same text.
 */
#include "engine/sync_error.h"

#include <gtest/gtest.h>

#include <vector>

namespace harborline {
namespace {

struct DescriptionCase {
    SyncError error;
    const char* description;
    ErrorKind kind;
};

TEST(SyncErrorTest, DescriptionsForTheUser) {
    // Sizes are shown in decimal units and rounded: 1'073'741'834 bytes divided by 10^9 reads as
    // 1.07 GB, and so does the available figure, which is one byte less. Both numbers can
    // therefore look alike in a message about too little space. Names are quoted as given, with
    // their outer spaces kept.
    const std::vector<DescriptionCase> cases{
        {SyncError::invalidPairFolderName("x"), "\"x\" can't be used as a backup folder name.",
         ErrorKind::invalidData},
        {SyncError::invalidPairFolderName(" a/b "),
         "\" a/b \" can't be used as a backup folder name.", ErrorKind::invalidData},
        {SyncError::invalidPairFolderName(""), "\"\" can't be used as a backup folder name.",
         ErrorKind::invalidData},
        {SyncError::insufficientSpaceForDownload(1'073'741'834, 1'073'741'833),
         "Not enough free space to download this online-only file (needs 1.07 GB, 1.07 GB "
         "available).",
         ErrorKind::noSpace},
        {SyncError::insufficientSpaceForDownload(2'500'000, 0),
         "Not enough free space to download this online-only file (needs 2.5 MB, 0 bytes "
         "available).",
         ErrorKind::noSpace},
        {SyncError::verificationFailed(), "The copy's checksum doesn't match the source.",
         ErrorKind::invalidData},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.description);
        const Error error = c.error.toError();
        EXPECT_EQ(error.description, c.description);
        EXPECT_EQ(error.kind, c.kind);
    }
}

TEST(SyncErrorTest, PayloadsTakePartInEquality) {
    EXPECT_EQ(SyncError::invalidPairFolderName("a"), SyncError::invalidPairFolderName("a"));
    EXPECT_NE(SyncError::invalidPairFolderName("a"), SyncError::invalidPairFolderName("b"));
    EXPECT_NE(SyncError::insufficientSpaceForDownload(1, 2),
              SyncError::insufficientSpaceForDownload(1, 3));
    // An empty name still leaves the two kinds of error distinct.
    EXPECT_NE(SyncError::verificationFailed(), SyncError::invalidPairFolderName(""));
}

}  // namespace
}  // namespace harborline
