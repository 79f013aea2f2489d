#include "engine/version_catalog.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "engine/archive_layout.h"
#include "engine/directory_scanner.h"
#include "engine/exclusion_matcher.h"
#include "engine/parallel_work.h"

namespace harborline::VersionCatalog {
namespace {

std::string joined(const std::string& folder, std::string_view name) {
    std::string path = folder;
    path += '/';
    path += name;
    return path;
}

bool isReserved(std::string_view name) {
    return name == ArchiveLayout::archiveFolderName || name == ArchiveLayout::metadataFolderName ||
           name.starts_with(ExclusionMatcher::tempFilePrefix);
}

// One entry seen in one of the trees (the pair's folder or one stamp's folder of it).
struct Seen {
    RelativePath path;
    std::uint32_t tree = 0;  // 0: the current folder; 1...: the stamps, latest first
    FileInfo info;
};

// Lists several trees at once with a few threads that share a stack of folders still to list, so
// one large tree and many small ones spread alike. Links are never followed; a copy being written
// (".harborline-tmp-...") is nobody's version yet and is left out; pipes, sockets and devices are
// left out, and so is what lies below a folder that cannot be listed.
class TreeWalk {
  public:
    explicit TreeWalk(std::stop_token stopToken) : m_stopToken(std::move(stopToken)) {}

    void add(std::uint32_t tree, RelativePath path, std::unique_ptr<platform::Directory> folder) {
        m_pending.push_back({tree, std::move(path), std::move(folder)});
    }

    // Lists everything added and below; what each thread saw, in no particular order.
    std::vector<std::vector<Seen>> run() {
        const std::size_t threads = std::max<std::size_t>(
            1, std::min<std::size_t>(ParallelWork::threadCount(), m_pending.size() * 4));
        std::vector<std::vector<Seen>> seen(threads);
        ParallelWork::run(threads, [&](std::size_t part) { work(seen[part]); });
        return seen;
    }

  private:
    struct Folder {
        std::uint32_t tree;
        RelativePath path;
        std::unique_ptr<platform::Directory> directory;
    };

    void work(std::vector<Seen>& seen) {
        std::vector<Folder> found;
        std::unique_lock lock(m_mutex);
        while (true) {
            m_wake.wait(lock, [&] { return !m_pending.empty() || m_busy == 0; });
            if (m_pending.empty()) {
                m_wake.notify_all();
                return;  // nothing left, and nobody who could find more
            }
            Folder folder = std::move(m_pending.back());
            m_pending.pop_back();
            ++m_busy;
            lock.unlock();
            if (!m_stopToken.stop_requested()) {
                list(folder, seen, found);
            }
            lock.lock();
            --m_busy;
            // One waiting thread per new folder; all of them once nothing is left to find.
            const std::size_t added = found.size();
            for (auto& child : found) {
                m_pending.push_back(std::move(child));
            }
            found.clear();
            if (m_busy == 0 && m_pending.empty()) {
                m_wake.notify_all();
            } else {
                for (std::size_t i = 1; i < added; ++i) {
                    m_wake.notify_one();  // this thread takes one of them itself
                }
            }
        }
    }

    static void list(Folder& folder, std::vector<Seen>& seen, std::vector<Folder>& found) {
        auto names = folder.directory->list();
        if (!names) {
            return;
        }
        std::vector<bool> skipped(names->size(), false);
        for (std::size_t i = 0; i < names->size(); ++i) {
            skipped[i] = (*names)[i].starts_with(ExclusionMatcher::tempFilePrefix);
        }
        const std::vector<bool> twins = twinNames(*names, skipped);
        for (std::size_t i = 0; i < names->size(); ++i) {
            if (skipped[i]) {
                continue;
            }
            const std::string& name = (*names)[i];
            auto status = folder.directory->status(name);
            if (!status) {
                continue;
            }
            auto info = DirectoryScanner::infoFromStatus(*status);
            if (!info) {
                continue;
            }
            RelativePath path =
                !twins.empty() && twins[i] ? folder.path.childTwin(name) : folder.path.child(name);
            if (info->kind == FileKind::directory) {
                if (auto child = folder.directory->openChild(name)) {
                    found.push_back({folder.tree, path, std::move(*child)});
                }
            }
            seen.push_back({std::move(path), folder.tree, *info});
        }
    }

    std::stop_token m_stopToken;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Folder> m_pending;
    int m_busy = 0;
};

}  // namespace

std::string location(const std::string& backupRoot, const std::string& pairName,
                     const RelativePath& path, const ItemVersion& version) {
    const std::string base = version.archived ? archivedFolder(backupRoot, *version.archived, pairName)
                                              : currentFolder(backupRoot, pairName);
    return joined(base, version.spelling.empty() ? path.spelling() : version.spelling);
}

std::string currentFolder(const std::string& backupRoot, const std::string& pairName) {
    return joined(backupRoot, pairName);
}

std::string archivedFolder(const std::string& backupRoot, const std::string& stamp,
                           const std::string& pairName) {
    return joined(joined(ArchiveLayout::archiveBase(backupRoot), stamp), pairName);
}

Result<std::vector<std::string>> stamps(platform::FileSystem& fileSystem,
                                        const std::string& backupRoot) {
    auto names = fileSystem.listDirectory(ArchiveLayout::archiveBase(backupRoot));
    if (!names) {
        if (names.error().kind == ErrorKind::notFound) {
            return std::vector<std::string>{};
        }
        return fail(names.error());
    }
    std::vector<std::string> found;
    for (auto& name : *names) {
        if (ArchiveLayout::date(name)) {
            found.push_back(std::move(name));
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

Result<std::vector<std::string>> pairs(platform::FileSystem& fileSystem,
                                       const std::string& backupRoot) {
    auto names = fileSystem.listDirectory(backupRoot);
    if (!names) {
        return fail(names.error());
    }
    std::vector<std::string> found;
    for (auto& name : *names) {
        if (isReserved(name)) {
            continue;
        }
        auto status = fileSystem.status(joined(backupRoot, name));
        if (status && status->type == platform::EntryType::directory) {
            found.push_back(std::move(name));
        }
    }
    // A pair whose folder is gone from the drive still has its archived items.
    auto archiveStamps = stamps(fileSystem, backupRoot);
    if (archiveStamps) {
        const std::string base = ArchiveLayout::archiveBase(backupRoot);
        for (const auto& stamp : *archiveStamps) {
            auto inStamp = fileSystem.listDirectory(joined(base, stamp));
            if (!inStamp) {
                continue;
            }
            for (auto& name : *inStamp) {
                if (!isReserved(name)) {
                    found.push_back(std::move(name));
                }
            }
        }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

Result<std::vector<VersionedItem>> read(platform::FileSystem& fileSystem,
                                        const std::string& backupRoot, const std::string& pairName,
                                        const RelativePath& path, std::stop_token stopToken) {
    auto archiveStamps = stamps(fileSystem, backupRoot);
    if (!archiveStamps) {
        return fail(archiveStamps.error());
    }
    // The trees to read: the pair's folder, then its folder in every stamp, latest first.
    std::vector<std::string> bases;
    std::vector<std::optional<std::string>> treeStamps;
    const std::string current = currentFolder(backupRoot, pairName);
    auto currentStatus = fileSystem.status(current);
    if (!currentStatus && currentStatus.error().kind != ErrorKind::notFound) {
        return fail(currentStatus.error());
    }
    const bool hasCurrent =
        currentStatus && currentStatus->type == platform::EntryType::directory;
    if (hasCurrent) {
        bases.push_back(current);
        treeStamps.emplace_back();
    }
    for (auto it = archiveStamps->rbegin(); it != archiveStamps->rend(); ++it) {
        const std::string folder = archivedFolder(backupRoot, *it, pairName);
        auto status = fileSystem.status(folder);
        if (status && status->type == platform::EntryType::directory) {
            bases.push_back(folder);
            treeStamps.emplace_back(*it);
        }
    }
    if (bases.empty()) {
        return fail(Error{ErrorKind::notFound, 0, current,
                          "The backup folder \xE2\x80\x9C" + backupRoot +
                              "\xE2\x80\x9D holds no pair \xE2\x80\x9C" + pairName +
                              "\xE2\x80\x9D."});
    }

    TreeWalk walk(stopToken);
    std::vector<Seen> tops;  // the item at `path` itself, as each tree holds it
    for (std::uint32_t tree = 0; tree < bases.size(); ++tree) {
        const bool isCurrent = !treeStamps[tree].has_value();
        if (!path.empty()) {
            auto status = fileSystem.status(joined(bases[tree], path.spelling()));
            if (!status) {
                const ErrorKind kind = status.error().kind;
                if (isCurrent && kind != ErrorKind::notFound && kind != ErrorKind::notDirectory) {
                    return fail(status.error());
                }
                continue;
            }
            auto info = DirectoryScanner::infoFromStatus(*status);
            if (!info) {
                continue;
            }
            tops.push_back({path, tree, *info});
            if (info->kind != FileKind::directory) {
                continue;
            }
        }
        auto folder = fileSystem.openDirectory(path.empty() ? bases[tree]
                                                            : joined(bases[tree], path.spelling()));
        if (!folder) {
            if (isCurrent) {
                return fail(folder.error());
            }
            continue;  // an archive folder that cannot be read only loses its own versions
        }
        walk.add(tree, path, std::move(*folder));
    }
    auto parts = walk.run();
    parts.push_back(std::move(tops));
    if (stopToken.stop_requested()) {
        return fail(cancellationError());
    }

    // By path and, within a path, current first and then latest stamp first: each thread's part
    // sorted on its own thread, then merged.
    const auto before = [](const Seen& a, const Seen& b) {
        const int order = a.path.key().compare(b.path.key());
        return order != 0 ? order < 0 : a.tree < b.tree;
    };
    std::size_t total = 0;
    for (const auto& part : parts) {
        total += part.size();
    }
    ParallelWork::run(parts.size(),
                      [&](std::size_t i) { std::sort(parts[i].begin(), parts[i].end(), before); });
    // The heads of the parts in a heap, the first in order on top.
    std::vector<std::size_t> next(parts.size(), 0);
    std::vector<std::size_t> heads;
    const auto later = [&](std::size_t a, std::size_t b) {
        return before(parts[b][next[b]], parts[a][next[a]]);
    };
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!parts[i].empty()) {
            heads.push_back(i);
        }
    }
    std::make_heap(heads.begin(), heads.end(), later);
    std::vector<VersionedItem> items;
    items.reserve(total);
    while (!heads.empty()) {
        std::pop_heap(heads.begin(), heads.end(), later);
        const std::size_t chosen = heads.back();
        Seen& entry = parts[chosen][next[chosen]++];
        if (next[chosen] < parts[chosen].size()) {
            std::push_heap(heads.begin(), heads.end(), later);
        } else {
            heads.pop_back();
        }
        std::string spelling;
        if (items.empty() || !(items.back().path == entry.path)) {
            items.push_back({std::move(entry.path), {}});
        } else if (items.back().path.spelling() != entry.path.spelling()) {
            spelling = entry.path.spelling();
        }
        items.back().versions.push_back(ItemVersion{treeStamps[entry.tree], entry.info.kind,
                                                    entry.info.size, entry.info.modified,
                                                    std::move(spelling)});
    }
    return items;
}

}  // namespace harborline::VersionCatalog
