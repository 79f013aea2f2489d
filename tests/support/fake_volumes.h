// A `platform::Volumes` whose volumes a test declares: each has a root folder and the values
// every path below it reports. Paths are matched to the volume with the longest root that holds
// them; a path on no declared volume, or one the test made fail, reports an error.
// Not thread-safe while being changed; calls from several threads after set-up are fine.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/volumes.h"

namespace harborline::testing {

class FakeVolumes : public platform::Volumes {
  public:
    // Declares a mounted volume at `root` (volumeRoot is filled in); visible volumes are listed by
    // `mountedVolumes` in the order they were added.
    void addVolume(const std::string& root, platform::VolumeInfo info, bool visible = true);
    void removeVolume(const std::string& root);
    // Makes `volumeInfo` fail for paths on the volume at `root`.
    void failReading(const std::string& root) { m_failing.insert(root); }

    Result<platform::VolumeInfo> volumeInfo(const std::string& path) override;
    std::vector<std::string> mountedVolumes() override;
    // A watch that reports nothing: tests that declare volumes tell the model of them themselves.
    Result<std::unique_ptr<platform::VolumeWatch>> watchVolumes(ChangeHandler changed) override;

  private:
    struct Volume {
        std::string root;
        platform::VolumeInfo info;
        bool visible = true;
    };
    std::vector<Volume> m_volumes;
    std::set<std::string> m_failing;
};

}  // namespace harborline::testing
