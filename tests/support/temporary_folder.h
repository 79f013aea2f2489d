// A fresh folder below $TMPDIR (or /tmp) for one test; removed with everything inside it when the
// object goes away, permissions restored first so that unreadable test folders go too.
#pragma once

#include <string>

namespace harborline::testing {

class TemporaryFolder {
public:
    TemporaryFolder();
    // A fresh folder inside `parent` instead.
    explicit TemporaryFolder(const std::string& parent);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return m_path; }
    // `path()` + "/" + `relative`.
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

private:
    std::string m_path;
};

// Removes a tree, making folders writable and searchable first. Used by fixtures only.
void removeTreeForcibly(const std::string& path);

}  // namespace harborline::testing
