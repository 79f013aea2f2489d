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
    };
    for (const Case c :
         {Case{EROFS, ErrorKind::readOnly, true}, Case{ENOSPC, ErrorKind::noSpace, true},
          Case{EDQUOT, ErrorKind::noSpace, true}, Case{EIO, ErrorKind::io, false},
          Case{EACCES, ErrorKind::permissionDenied, false}, Case{EBUSY, ErrorKind::io, false},
          // No space for an online-only file's download is the source's volume.
          Case{0, ErrorKind::noSpace, false}}) {
        SCOPED_TRACE(c.code);
        Error error = errorFromErrno(c.code, "Could not copy to", "/media/drive/Backups/P/a");
        error.kind = c.kind;
        EXPECT_EQ(DriveFailure::endsTheRun(error), c.endsTheRun);
    }
}

}  // namespace
}  // namespace harborline
