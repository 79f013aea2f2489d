// Bookmark bytes are kept in the settings file, which outlives versions of the program and can be
// damaged or edited. Resolving must never crash; bytes it cannot use give an error with a
// sentence for the user; a folder it finds exists; and the fresh bytes it hands out for a moved
// folder name that folder where it is now.
//
// The volumes are a fake over a temporary folder (made once per process): a drive known by its
// UUID and a share known by its address, each holding a few folders, so that the seeds reach the
// "found where it was" and the "found on the remounted volume" paths.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/volume_identity.h"
#include "fuzz/fuzz_check.h"
#include "platform/bookmarks.h"
#include "tests/support/fake_volumes.h"

namespace {

using harborline::platform::Bookmarks;
using harborline::platform::VolumeInfo;

bool isFolder(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

struct Setting {
    std::string root;
    harborline::testing::FakeVolumes volumes;
    std::unique_ptr<Bookmarks> bookmarks;

    Setting() {
        std::string pattern = std::filesystem::temp_directory_path() / "harborline-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            harborline::fuzz::promiseBroken("a temporary folder can be made", __FILE__, __LINE__);
        }
        root = std::filesystem::canonical(pattern);
        std::filesystem::create_directories(root + "/drive/Backups/Photos");
        std::filesystem::create_directories(root + "/share/Docs");
        VolumeInfo drive;
        drive.uuid = "FUZZ-DRIVE";
        volumes.addVolume(root + "/drive", drive);
        VolumeInfo share;
        share.remountURL = "smb://nas.local/backups";
        volumes.addVolume(root + "/share", share);
        bookmarks = harborline::platform::makeBookmarks(volumes, [](const VolumeInfo& info) {
            return harborline::VolumeIdentity::identity(info.uuid, info.remountURL);
        });
    }
    ~Setting() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setting setting;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto resolved = setting.bookmarks->resolve(bytes);
    if (!resolved) {
        FUZZ_CHECK(!resolved.error().description.empty());
        return 0;
    }
    FUZZ_CHECK(isFolder(resolved->path));
    FUZZ_CHECK(resolved->isStale || !resolved->freshData);
    if (resolved->freshData) {
        const auto again = setting.bookmarks->resolve(*resolved->freshData);
        FUZZ_CHECK(again.hasValue());
        // The fresh bytes hold the folder's canonical path; the answer may have been spelt with
        // "." or ".." from the bytes it was given.
        std::error_code ignored;
        FUZZ_CHECK(std::filesystem::canonical(again->path, ignored) ==
                   std::filesystem::canonical(resolved->path, ignored));
        FUZZ_CHECK(!again->isStale);
    }
    return 0;
}
