#include "engine/version_catalog.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <string_view>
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

// Lists several trees at once with a few threads. Each thread walks the folders it finds itself,
// depth first, and hands folders over to a shared stack only while another thread waits for work:
// a pair of many small folders would otherwise cost a lock and a wake-up per folder. So one large
// tree and many small ones spread alike. Links are never followed; a copy being written
// (".harborline-tmp-...") is nobody's version yet and is left out; pipes, sockets and devices are
// left out, and so is what lies below a folder that cannot be listed.
class TreeWalk {
  public:
    explicit TreeWalk(std::stop_token stopToken) : m_stopToken(std::move(stopToken)) {}

    void add(std::uint32_t tree, RelativePath path, std::unique_ptr<platform::Directory> folder) {
        m_pending.push_back({tree, std::move(path), std::move(folder)});
    }

    // Lists everything added and below; what the threads saw, in blocks of at most `kBlock`
    // entries, in no particular order. Blocks of a fixed size grow without moving what they hold.
    static constexpr std::size_t kBlock = 8192;
    std::vector<std::vector<Seen>> run() {
        const std::size_t threads = std::max<std::size_t>(
            1, std::min<std::size_t>(ParallelWork::threadCount(), m_pending.size() * 4));
        std::vector<std::vector<std::vector<Seen>>> seen(threads);
        ParallelWork::run(threads, [&](std::size_t part) { work(seen[part]); });
        std::vector<std::vector<Seen>> blocks;
        for (auto& own : seen) {
            std::move(own.begin(), own.end(), std::back_inserter(blocks));
        }
        return blocks;
    }

  private:
    struct Folder {
        std::uint32_t tree;
        RelativePath path;
        std::unique_ptr<platform::Directory> directory;
    };

    void work(std::vector<std::vector<Seen>>& seen) {
        std::vector<Folder> own;  // this thread's folders still to list, the deepest last
        while (true) {
            if (own.empty() && !take(own)) {
                return;
            }
            Folder folder = std::move(own.back());
            own.pop_back();
            if (!m_stopToken.stop_requested()) {
                list(folder, seen, own);
            }
            if (own.size() > 1 && m_waiting.load(std::memory_order_relaxed) > 0) {
                share(own);
            }
            if (own.empty()) {
                const std::lock_guard lock(m_mutex);
                if (--m_busy == 0 && m_pending.empty()) {
                    m_wake.notify_all();  // nobody is left who could find more
                }
            }
        }
    }

    // Waits for a folder from the shared stack and moves it to `own`; false once every folder is
    // listed.
    bool take(std::vector<Folder>& own) {
        std::unique_lock lock(m_mutex);
        m_waiting.fetch_add(1, std::memory_order_relaxed);
        m_wake.wait(lock, [&] { return !m_pending.empty() || m_busy == 0; });
        m_waiting.fetch_sub(1, std::memory_order_relaxed);
        if (m_pending.empty()) {
            return false;
        }
        own.push_back(std::move(m_pending.back()));
        m_pending.pop_back();
        ++m_busy;
        return true;
    }

    // Hands the shallowest half of `own` (the largest subtrees) to the threads that wait.
    void share(std::vector<Folder>& own) {
        const std::size_t given = own.size() / 2;
        {
            const std::lock_guard lock(m_mutex);
            for (std::size_t i = 0; i < given; ++i) {
                m_pending.push_back(std::move(own[i]));
            }
        }
        own.erase(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(given));
        m_wake.notify_all();
    }

    static void list(Folder& folder, std::vector<std::vector<Seen>>& seen,
                     std::vector<Folder>& found) {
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
            if (seen.empty() || seen.back().size() == kBlock) {
                seen.emplace_back().reserve(kBlock);
            }
            seen.back().push_back({std::move(path), folder.tree, *info});
        }
    }

    std::stop_token m_stopToken;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Folder> m_pending;   // guarded by m_mutex
    int m_busy = 0;                  // threads with folders of their own; guarded by m_mutex
    std::atomic<int> m_waiting = 0;  // threads waiting in `take`; changed under m_mutex
};

bool seenBefore(const Seen& a, const Seen& b) {
    const int order = a.path.key().compare(b.path.key());
    return order != 0 ? order < 0 : a.tree < b.tree;
}

// Where the sorted parts are cut so that the ranges between the cuts can be merged each on its
// own: cut `r` holds, for every part, the index of its first entry in range `r`. All entries of
// one path fall in one range. The first cut is all zeros, the last the parts' sizes.
std::vector<std::vector<std::size_t>> cutIntoRanges(const std::vector<std::vector<Seen>>& parts) {
    std::size_t total = 0;
    for (const auto& part : parts) {
        total += part.size();
    }
    constexpr std::size_t kMinimumPerRange = 8192;
    const std::size_t ranges = ParallelWork::partsFor(total, kMinimumPerRange);
    // The cutting paths: evenly spaced among a sample of every part, in proportion to its size.
    std::vector<std::string_view> sample;
    constexpr std::size_t kSamplesPerRange = 64;
    for (const auto& part : parts) {
        const std::size_t taken =
            total == 0 ? 0 : (part.size() * ranges * kSamplesPerRange + total - 1) / total;
        for (std::size_t i = 0; i < taken; ++i) {
            sample.push_back(part[i * part.size() / taken].path.key());
        }
    }
    std::sort(sample.begin(), sample.end());
    std::vector<std::vector<std::size_t>> cuts;
    cuts.emplace_back(parts.size(), 0);
    for (std::size_t r = 1; r < ranges && !sample.empty(); ++r) {
        const std::string_view at = sample[r * sample.size() / ranges];
        std::vector<std::size_t> cut;
        for (std::size_t p = 0; p < parts.size(); ++p) {
            const auto first = std::lower_bound(
                parts[p].begin(), parts[p].end(), at,
                [](const Seen& entry, std::string_view key) { return entry.path.key() < key; });
            cut.push_back(
                std::max(cuts.back()[p], static_cast<std::size_t>(first - parts[p].begin())));
        }
        cuts.push_back(std::move(cut));
    }
    std::vector<std::size_t> ends;
    for (const auto& part : parts) {
        ends.push_back(part.size());
    }
    cuts.push_back(std::move(ends));
    return cuts;
}

// Calls `visit` with every entry from `from` to `to` of the sorted parts, in order.
template <typename Visit>
void inOrder(std::vector<std::vector<Seen>>& parts, const std::vector<std::size_t>& from,
             const std::vector<std::size_t>& to, Visit&& visit) {
    // The heads of the parts in a heap, the first in order on top.
    std::vector<std::size_t> next = from;
    std::vector<std::size_t> heads;
    const auto later = [&](std::size_t a, std::size_t b) {
        return seenBefore(parts[b][next[b]], parts[a][next[a]]);
    };
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (next[i] < to[i]) {
            heads.push_back(i);
        }
    }
    std::make_heap(heads.begin(), heads.end(), later);
    while (!heads.empty()) {
        std::pop_heap(heads.begin(), heads.end(), later);
        const std::size_t chosen = heads.back();
        Seen& entry = parts[chosen][next[chosen]++];
        if (next[chosen] < to[chosen]) {
            std::push_heap(heads.begin(), heads.end(), later);
        } else {
            heads.pop_back();
        }
        visit(entry);
    }
}

// How many paths the entries from `from` to `to` of the sorted parts hold.
std::size_t pathCount(std::vector<std::vector<Seen>>& parts, const std::vector<std::size_t>& from,
                      const std::vector<std::size_t>& to) {
    std::size_t count = 0;
    const Seen* last = nullptr;
    inOrder(parts, from, to, [&](const Seen& entry) {
        if (last == nullptr || !(last->path == entry.path)) {
            ++count;
        }
        last = &entry;
    });
    return count;
}

// Fills `items`, one per path, from the entries from `from` to `to` of the sorted parts, moving
// their paths out. Requires: `items` has room for `pathCount` of them.
void merge(std::vector<std::vector<Seen>>& parts, const std::vector<std::size_t>& from,
           const std::vector<std::size_t>& to,
           const std::vector<std::optional<std::string>>& treeStamps, VersionedItem* items) {
    VersionedItem* item = nullptr;
    inOrder(parts, from, to, [&](Seen& entry) {
        std::string spelling;
        if (item == nullptr || !(item->path == entry.path)) {
            item = item == nullptr ? items : item + 1;
            item->path = std::move(entry.path);
        } else if (item->path.spelling() != entry.path.spelling()) {
            spelling = entry.path.spelling();
        }
        item->versions.push_back(ItemVersion{treeStamps[entry.tree], entry.info.kind,
                                             entry.info.size, entry.info.modified,
                                             std::move(spelling)});
    });
}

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

    // By path and, within a path, current first and then latest stamp first: the blocks sorted on
    // all cores, then cut into ranges of paths that are merged side by side, each into its own
    // stretch of the list once a first pass has counted the paths in every range.
    const std::size_t sorters = std::min<std::size_t>(ParallelWork::threadCount(), parts.size());
    ParallelWork::run(sorters, [&](std::size_t sorter) {
        for (std::size_t i = sorter; i < parts.size(); i += sorters) {
            std::sort(parts[i].begin(), parts[i].end(), seenBefore);
        }
    });
    const std::vector<std::vector<std::size_t>> cuts = cutIntoRanges(parts);
    const std::size_t ranges = cuts.size() - 1;
    std::vector<std::size_t> firsts(ranges + 1, 0);
    ParallelWork::run(ranges, [&](std::size_t range) {
        firsts[range + 1] = pathCount(parts, cuts[range], cuts[range + 1]);
    });
    for (std::size_t range = 0; range < ranges; ++range) {
        firsts[range + 1] += firsts[range];
    }
    std::vector<VersionedItem> items(firsts.back());
    ParallelWork::run(ranges, [&](std::size_t range) {
        merge(parts, cuts[range], cuts[range + 1], treeStamps, items.data() + firsts[range]);
    });
    return items;
}

}  // namespace harborline::VersionCatalog
