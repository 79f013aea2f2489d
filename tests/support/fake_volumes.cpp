/*
 * Answers volume queries from an in-memory list instead of the platform. The setters edit
 * m_volumes and m_failing, and each query scans the list afresh, so a change shows in the next
 * call.
 */
#include "tests/support/fake_volumes.h"

#include <algorithm>
#include <cerrno>

namespace harborline::testing {
namespace {

// The '/' check after the prefix keeps "/mnt/a" from holding "/mnt/ab". "/" needs its own case,
// since "/x" has no second slash at index 1.
bool holds(const std::string& root, const std::string& path) {
    if (root == "/") {
        return !path.empty() && path.front() == '/';
    }
    return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

}  // namespace

void FakeVolumes::addVolume(const std::string& root, platform::VolumeInfo info, bool visible) {
    info.volumeRoot = root;
    m_volumes.push_back({root, std::move(info), visible});
}

void FakeVolumes::removeVolume(const std::string& root) {
    std::erase_if(m_volumes, [&](const Volume& volume) { return volume.root == root; });
}

Result<platform::VolumeInfo> FakeVolumes::volumeInfo(const std::string& path) {
    const Volume* best = nullptr;
    // The strict comparison means that, of two volumes with the same root, the one added first
    // answers.
    for (const Volume& volume : m_volumes) {
        if (holds(volume.root, path) &&
            (best == nullptr || volume.root.size() > best->root.size())) {
            best = &volume;
        }
    }
    // ENOENT means no volume holds the path, EIO that its volume was told to fail.
    if (best == nullptr || m_failing.contains(best->root)) {
        return fail(
            errorFromErrno(best == nullptr ? ENOENT : EIO, "Could not read the volume of", path));
    }
    return best->info;
}

std::vector<std::string> FakeVolumes::mountedVolumes() {
    std::vector<std::string> roots;
    for (const Volume& volume : m_volumes) {
        if (volume.visible) {
            roots.push_back(volume.root);
        }
    }
    return roots;
}

Result<std::unique_ptr<platform::VolumeWatch>> FakeVolumes::watchVolumes(ChangeHandler) {
    return std::unique_ptr<platform::VolumeWatch>(std::make_unique<platform::VolumeWatch>());
}

}  // namespace harborline::testing
