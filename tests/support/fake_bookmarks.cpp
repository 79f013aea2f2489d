/*
 * Keeps bookmarks as a fixed prefix followed by the path, so `resolve` can recover the path from
 * the bytes alone and needs no record of what `create` made. The test's declarations fill maps and
 * sets that the bookmark calls consult, all under one mutex. Access counts are kept apart from
 * them: moving or removing a folder leaves its count as it was.
 */
#include "tests/support/fake_bookmarks.h"

#include <cerrno>

namespace harborline::testing {
namespace {

constexpr std::string_view kPrefix = "fake-bookmark:";

}  // namespace

std::string FakeBookmarks::dataFor(const std::string& path) { return std::string(kPrefix) + path; }

void FakeBookmarks::move(const std::string& from, const std::string& to) {
    const std::lock_guard lock(m_mutex);
    // Moves are not chained: after a to b and b to c, a bookmark of a resolves to b. A second move
    // from the same place replaces the first.
    m_moved[from] = to;
}

void FakeBookmarks::remove(const std::string& path) {
    const std::lock_guard lock(m_mutex);
    m_removed.insert(path);
}

void FakeBookmarks::failCreating(const std::string& path) {
    const std::lock_guard lock(m_mutex);
    m_failCreating.insert(path);
}

void FakeBookmarks::refuseAccess(const std::string& path) {
    const std::lock_guard lock(m_mutex);
    m_refused.insert(path);
}

Result<std::string> FakeBookmarks::create(const std::string& path) {
    const std::lock_guard lock(m_mutex);
    if (m_failCreating.contains(path) || m_removed.contains(path)) {
        return fail(errorFromErrno(ENOENT, "Could not remember the folder", path));
    }
    // Takes no lock, being static and free of shared state, so calling it with the mutex held
    // cannot deadlock.
    return dataFor(path);
}

Result<platform::ResolvedBookmark> FakeBookmarks::resolve(std::string_view data) {
    const std::lock_guard lock(m_mutex);
    if (!data.starts_with(kPrefix)) {
        return fail(Error{ErrorKind::invalidData,
                          0,
                          {},
                          "The saved access to a folder is damaged; choose the folder again."});
    }
    const std::string path(data.substr(kPrefix.size()));
    // Counted under the path in the bytes before the outcome is known, so failed lookups of a
    // removed folder count, but bytes without the prefix do not.
    ++m_resolves[path];
    std::string now = path;
    if (const auto moved = m_moved.find(path); moved != m_moved.end()) {
        now = moved->second;
    }
    // Tests the place after the move: with a moved to b, removing b breaks bookmarks of a, while
    // removing a does not.
    if (m_removed.contains(now)) {
        return fail(errorFromErrno(ENOENT, "Could not find the folder", now));
    }
    if (now == path) {
        return platform::ResolvedBookmark{now, false, std::nullopt};
    }
    return platform::ResolvedBookmark{now, true, dataFor(now)};
}

bool FakeBookmarks::startAccess(const std::string& path) {
    const std::lock_guard lock(m_mutex);
    if (m_refused.contains(path)) {
        return false;
    }
    ++m_access[path];
    return true;
}

void FakeBookmarks::stopAccess(const std::string& path) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_access.find(path);
    // A stop without a matching start is ignored, so a count never falls below zero and cannot
    // offset another path's open access in `openAccessCount`.
    if (found != m_access.end() && found->second > 0) {
        --found->second;
    }
}

int FakeBookmarks::accessCount(const std::string& path) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_access.find(path);
    return found == m_access.end() ? 0 : found->second;
}

int FakeBookmarks::resolveCount(const std::string& path) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_resolves.find(path);
    return found == m_resolves.end() ? 0 : found->second;
}

int FakeBookmarks::openAccessCount() const {
    const std::lock_guard lock(m_mutex);
    int total = 0;
    for (const auto& [path, count] : m_access) {
        total += count;
    }
    return total;
}

}  // namespace harborline::testing
