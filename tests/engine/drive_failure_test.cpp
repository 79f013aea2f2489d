#include "engine/drive_failure.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace harborline {
namespace {

TEST(DriveFailureTest, OnlyAReadOnlyOrFullDriveEndsTheRun) {
    struct Case {
        int code;
        ErrorKind kind;  // of the given error
        bool endsTheRun;
        const char* says;
    };
    for (const Case c :
         {Case{EROFS, ErrorKind::readOnly, true, "read-only"},
          Case{ENOSPC, ErrorKind::noSpace, true, "is full"},
          Case{EDQUOT, ErrorKind::noSpace, true, "is full"}, Case{EIO, ErrorKind::io, false, ""},
          Case{EACCES, ErrorKind::permissionDenied, false, ""},
          Case{EBUSY, ErrorKind::io, false, ""},
          // No space for an online-only file's download is the source's volume.
          Case{0, ErrorKind::noSpace, false, ""}}) {
        SCOPED_TRACE(c.code);
        Error error = errorFromErrno(c.code, "Could not copy to", "/media/drive/Backups/P/a");
        error.kind = c.kind;
        const auto ending = DriveFailure::ofAction(error, "/media/drive/Backups");
        ASSERT_EQ(ending.has_value(), c.endsTheRun);
        if (ending) {
            EXPECT_NE(ending->description.find("/media/drive/Backups\xE2\x80\x9D"),
                      std::string::npos)
                << ending->description;
            EXPECT_NE(ending->description.find(c.says), std::string::npos) << ending->description;
            EXPECT_EQ(ending->code, c.code);
        }
    }
}

}  // namespace
}  // namespace harborline
