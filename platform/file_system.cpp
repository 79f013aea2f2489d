#include "platform/file_system.h"

namespace harborline::platform {

Result<std::optional<EntryStatus>> FileSystem::putInPlace(const std::string& from,
                                                          const std::string& to,
                                                          Placement placement) {
    auto placed = placement == Placement::replace ? rename(from, to) : moveItem(from, to);
    if (!placed) {
        return fail(placed.error());
    }
    auto examined = status(to);
    // The item is already in place, so a failed look must not be reported as a failed placement.
    if (!examined) {
        return std::optional<EntryStatus>{};
    }
    return std::optional<EntryStatus>(*examined);
}

namespace {

// A copy staged under a name of its own beside its target, renamed into place.
class NamedStagedCopy final : public StagedCopy {
  public:
    NamedStagedCopy(FileSystem& fileSystem, std::string temporary)
        : m_fileSystem(fileSystem), m_temporary(std::move(temporary)) {}
    NamedStagedCopy(const NamedStagedCopy&) = delete;
    NamedStagedCopy& operator=(const NamedStagedCopy&) = delete;
    ~NamedStagedCopy() override { discard(); }

    Result<std::optional<EntryStatus>> place(const std::string& to, Placement placement) override {
        auto placed = m_fileSystem.putInPlace(m_temporary, to, placement);
        if (placed) {
            m_placed = true;
        }
        return placed;
    }
    void discard() override {
        if (!m_placed) {
            (void)m_fileSystem.removeItem(m_temporary);
            m_placed = true;
        }
    }

  private:
    FileSystem& m_fileSystem;
    std::string m_temporary;
    bool m_placed = false;  // or discarded: the temporary name is no longer ours
};

}  // namespace

Result<std::unique_ptr<StagedCopy>> FileSystem::stageCopy(const std::string& from,
                                                          const std::string& temporary,
                                                          std::stop_token stop,
                                                          const CopyProgress& progress) {
    if (auto copied = copyItemReporting(from, temporary, std::move(stop), progress); !copied) {
        return fail(copied.error());
    }
    return std::unique_ptr<StagedCopy>(std::make_unique<NamedStagedCopy>(*this, temporary));
}

}  // namespace harborline::platform
