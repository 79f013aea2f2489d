// A `platform::Bookmarks` for tests whose folders need not exist: the bytes of a bookmark are
// `FakeBookmarks::dataFor(path)`, and what resolving them answers is up to the test. A folder can
// be declared moved (its old bookmark resolves to the new place, stale, with fresh bytes), gone
// (resolving fails), one whose bookmark cannot be made, or one whose access is refused.
// Accesses are counted per path like the real bookmarks do. Safe from any thread.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/bookmarks.h"

namespace harborline::testing {

class FakeBookmarks final : public platform::Bookmarks {
  public:
    // The bytes this double makes for `path`.
    static std::string dataFor(const std::string& path);

    // The folder at `from` is now at `to`: bookmarks of `from` resolve to `to`, stale.
    void move(const std::string& from, const std::string& to);
    // Bookmarks of `path` no longer resolve.
    void remove(const std::string& path);
    // `create` fails for `path`.
    void failCreating(const std::string& path);
    // `startAccess` refuses `path`.
    void refuseAccess(const std::string& path);

    Result<std::string> create(const std::string& path) override;
    Result<platform::ResolvedBookmark> resolve(std::string_view data) override;
    bool startAccess(const std::string& path) override;
    void stopAccess(const std::string& path) override;
    int accessCount(const std::string& path) const override;

    // How often `resolve` was called for bookmarks of `path` (by the path inside the bytes).
    int resolveCount(const std::string& path) const;
    // Accesses started and not stopped, over all paths.
    int openAccessCount() const;

  private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_moved;
    std::set<std::string> m_removed;
    std::set<std::string> m_failCreating;
    std::set<std::string> m_refused;
    std::map<std::string, int> m_access;
    std::map<std::string, int> m_resolves;
};

}  // namespace harborline::testing
