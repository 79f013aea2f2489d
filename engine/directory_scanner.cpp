#include "engine/directory_scanner.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace harborline {
namespace {

using platform::Directory;
using platform::EntryType;

// Below this many examined entries a scan stays on the calling thread: starting threads costs
// more than a small tree takes. Not so on a drive served remotely, where each entry waits for a
// round trip: there helpers start as soon as there are folders for them.
constexpr std::size_t kParallelThreshold = 512;
constexpr unsigned kMaximumThreads = 8;
// Threads for a drive served remotely, whatever the cores: they mostly wait for answers, and
// the server (sshfs, an SMB or NFS server) answers many requests at once. On sshfs, 32 scanned
// a no-op's tree in about 15 % less time than 16, and 64 no faster than 32.
constexpr unsigned kRemoteThreads = 32;

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A listed folder whose subfolders are still to be opened. Its descriptor stays open only while
// some subfolder waits, and one thread at a time uses it.
struct OpenFolder {
    std::mutex lock;
    std::unique_ptr<Directory> directory;
};

// One folder waiting to be listed: opened from its parent when its turn comes, so a wide tree
// does not hold a descriptor per waiting folder.
struct PendingFolder {
    std::shared_ptr<OpenFolder> parent;
    std::string name;
    RelativePath path;
    std::unique_ptr<Directory> opened;               // the root only: open
    std::optional<std::vector<std::string>> listed;  // and listed already
};

// What one thread found; merged into the snapshot at the end.
struct Findings {
    EntryMap entries;
    std::vector<std::pair<RelativePath, FolderStatus>> folders;
    std::vector<RelativePath> unreadable;
    std::vector<RelativePath> temporaryNames;
    std::int64_t specialFiles = 0;
};

// One scan: a stack of folders shared by the calling thread and the helpers it starts.
class ScanRun {
  public:
    ScanRun(const ExclusionMatcher& exclusions, std::stop_token stopToken, unsigned threadLimit,
            std::size_t parallelThreshold)
        : m_exclusions(exclusions),
          m_stopToken(std::move(stopToken)),
          m_threadLimit(threadLimit),
          m_parallelThreshold(parallelThreshold) {}

    Result<Snapshot> run(std::unique_ptr<Directory> root, std::vector<std::string> names) {
        PendingFolder first;
        first.opened = std::move(root);
        first.listed = std::move(names);
        m_pending.push_back(std::move(first));
        m_outstanding = 1;
        m_findings.push_back(std::make_unique<Findings>());
        work(*m_findings.front(), false);
        // Once the calling thread leaves `work`, either every folder is done or the scan was
        // cancelled; in both cases no helper starts any more.
        for (std::thread& helper : m_helpers) {
            helper.join();
        }
        if (m_rootFailure) {
            return fail(*m_rootFailure);
        }
        if (m_cancelled) {
            return fail(cancellationError());
        }
        return merged();
    }

  private:
    // `countedIdle`: a helper is counted as idle from its start, so that it is not started twice
    // for the same waiting folders.
    void work(Findings& findings, bool countedIdle) {
        std::vector<PendingFolder> found;
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (!countedIdle) {
                ++m_idle;
            }
            countedIdle = false;
            m_wake.wait(lock,
                        [&] { return m_cancelled || m_outstanding == 0 || !m_pending.empty(); });
            --m_idle;
            if (m_cancelled || m_outstanding == 0) {
                return;
            }
            PendingFolder folder = std::move(m_pending.back());
            m_pending.pop_back();
            lock.unlock();

            found.clear();
            std::size_t examined = 0;
            const bool finished = walk(folder, findings, found, examined);

            lock.lock();
            m_examined += examined;
            if (!finished) {
                m_cancelled = true;
                m_wake.notify_all();
                return;
            }
            m_outstanding += found.size();
            --m_outstanding;
            for (PendingFolder& next : found) {
                m_pending.push_back(std::move(next));
            }
            if (m_outstanding == 0) {
                m_wake.notify_all();
            } else if (!found.empty()) {
                startHelpersIfWorthIt();
                for (std::size_t i = 1; i < found.size() && i <= m_idle; ++i) {
                    m_wake.notify_one();
                }
            }
        }
    }

    // Requires: m_mutex held.
    void startHelpersIfWorthIt() {
        while (m_helpers.size() + 1 < m_threadLimit && m_examined >= m_parallelThreshold &&
               m_pending.size() > m_idle) {
            m_findings.push_back(std::make_unique<Findings>());
            Findings& findings = *m_findings.back();
            try {
                m_helpers.emplace_back([this, &findings] { work(findings, true); });
            } catch (const std::system_error&) {
                return;  // no more threads to be had: the running ones finish the scan
            }
            ++m_idle;
        }
    }

    static Result<std::unique_ptr<Directory>> openChild(const PendingFolder& folder) {
        std::lock_guard parentLock(folder.parent->lock);
        return folder.parent->directory->openChild(folder.name);
    }

    // Lists one folder and examines its entries; subfolders to list go to `found`. Returns false
    // when the scan was cancelled or an entry of the root cannot be examined.
    bool walk(PendingFolder& folder, Findings& findings, std::vector<PendingFolder>& found,
              std::size_t& examined) {
        std::unique_ptr<Directory> directory = std::move(folder.opened);
        if (!directory) {
            Result<std::unique_ptr<Directory>> opened = openChild(folder);
            // The last subfolder to leave its parent closes the parent's descriptor.
            folder.parent.reset();
            if (!opened) {
                findings.unreadable.push_back(std::move(folder.path));
                return true;
            }
            directory = std::move(*opened);
        }

        if (!folder.listed) {
            auto listed = directory->list();
            if (!listed) {
                findings.unreadable.push_back(std::move(folder.path));
                return true;
            }
            folder.listed = std::move(*listed);
        }
        std::vector<std::string>& names = *folder.listed;
        const std::string& prefix = folder.path.spelling();

        std::vector<bool> excluded(names.size(), false);
        bool anyNonAscii = false;
        for (std::size_t i = 0; i < names.size(); ++i) {
            excluded[i] = m_exclusions.isExcludedChild(prefix, names[i]);
            anyNonAscii = anyNonAscii || !isAscii(names[i]);
        }
        const std::vector<bool> twins =
            anyNonAscii ? twinNames(names, excluded) : std::vector<bool>{};

        // The folder's entries are kept aside until all of them could be examined: a folder
        // whose entries exist but cannot be examined (listable but not searchable, or failing)
        // counts as unreadable, so that nothing below it looks deleted and gets archived.
        struct Examined {
            std::size_t name;  // index into `names`
            FileInfo info;
            FolderStatus folder;  // for a folder only
        };
        std::vector<Examined> entries;
        entries.reserve(names.size());
        std::vector<RelativePath> temporaryNames;
        std::vector<std::pair<RelativePath, FolderStatus>> folders;
        std::int64_t specialFiles = 0;
        std::shared_ptr<OpenFolder> self;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (m_stopToken.stop_requested()) {
                return false;
            }
            if (excluded[i]) {
                if (names[i].starts_with(ExclusionMatcher::tempFilePrefix)) {
                    temporaryNames.push_back(folder.path.child(names[i]));
                }
                continue;
            }
            ++examined;
            auto status = directory->status(names[i]);
            if (!status) {
                if (status.error().kind == ErrorKind::notFound) {
                    continue;  // vanished since the listing
                }
                if (folder.path.empty()) {
                    // The root is never recorded as unreadable: the scan fails as if its
                    // listing had.
                    std::lock_guard lock(m_mutex);
                    m_rootFailure = status.error();
                    return false;
                }
                found.clear();
                findings.unreadable.push_back(std::move(folder.path));
                return true;
            }
            const std::optional<FileInfo> info = DirectoryScanner::infoFromStatus(*status);
            if (!info) {
                ++specialFiles;  // pipe, socket or device
                continue;
            }
            entries.push_back(
                {i, *info,
                 info->kind == FileKind::directory
                     ? FolderStatus{status->modifiedSeconds, status->modifiedNanoseconds,
                                    status->permissions}
                     : FolderStatus{}});
        }
        // The entries go straight into this thread's table below the folder's node, each named
        // once; only subfolders, still to be walked, get a path of their own.
        PathTable<FileInfo>& table = findings.entries.table();
        const PathTree::Node parent =
            entries.empty() ? PathTree::kRoot : table.insert(folder.path).first;
        std::string key;
        for (const Examined& entry : entries) {
            std::string& name = names[entry.name];
            const bool twin = !twins.empty() && twins[entry.name];
            if (twin || !isAscii(name)) {
                key = nameKey(name, twin);
            }
            table.emplaceChild(parent, name, twin || !isAscii(name) ? key : name, entry.info);
            if (entry.info.kind == FileKind::directory) {
                if (!self) {
                    self = std::make_shared<OpenFolder>();
                }
                RelativePath path =
                    twin ? folder.path.childTwin(name) : folder.path.child(name);
                found.push_back(
                    PendingFolder{self, std::move(name), path, nullptr, std::nullopt});
                folders.emplace_back(std::move(path), entry.folder);
            }
        }
        for (RelativePath& path : temporaryNames) {
            findings.temporaryNames.push_back(std::move(path));
        }
        for (auto& seen : folders) {
            findings.folders.push_back(std::move(seen));
        }
        findings.specialFiles += specialFiles;
        if (self) {
            // Handed over to the subfolders, which open themselves from it under its lock.
            self->directory = std::move(directory);
        }
        return true;
    }

    Result<Snapshot> merged() {
        std::size_t total = 0;
        std::size_t folders = 0;
        std::size_t largest = 0;
        for (std::size_t i = 0; i < m_findings.size(); ++i) {
            total += m_findings[i]->entries.size();
            folders += m_findings[i]->folders.size();
            if (m_findings[i]->entries.size() > m_findings[largest]->entries.size()) {
                largest = i;
            }
        }
        Snapshot snapshot;
        snapshot.entries = std::move(m_findings[largest]->entries);
        snapshot.entries.reserve(total);
        snapshot.folders.reserve(folders);
        for (std::size_t i = 0; i < m_findings.size(); ++i) {
            Findings& findings = *m_findings[i];
            if (i != largest) {
                snapshot.entries.merge(std::move(findings.entries));
            }
            for (RelativePath& path : findings.unreadable) {
                snapshot.unreadableDirectories.insert(std::move(path));
            }
            for (RelativePath& path : findings.temporaryNames) {
                snapshot.temporaryNames.push_back(std::move(path));
            }
            for (auto& [path, status] : findings.folders) {
                snapshot.folders.emplace(std::move(path), status);
            }
            snapshot.specialFiles += findings.specialFiles;
        }
        return snapshot;
    }

    const ExclusionMatcher& m_exclusions;
    const std::stop_token m_stopToken;
    const unsigned m_threadLimit;
    const std::size_t m_parallelThreshold;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<PendingFolder> m_pending;  // a stack: depth first keeps few descriptors open
    std::size_t m_outstanding = 0;         // folders waiting or being walked
    std::size_t m_idle = 0;                // threads waiting for a folder
    std::size_t m_examined = 0;
    bool m_cancelled = false;
    std::optional<Error> m_rootFailure;  // an entry of the root that cannot be examined
    std::vector<std::unique_ptr<Findings>> m_findings;
    std::vector<std::thread> m_helpers;
};

}  // namespace

DirectoryScanner::DirectoryScanner(platform::FileSystem& fileSystem, ExclusionMatcher exclusions,
                                   unsigned threadCount)
    : m_fileSystem(fileSystem), m_exclusions(std::move(exclusions)), m_threadCount(threadCount) {}

Result<Snapshot> DirectoryScanner::scan(const std::string& root, std::stop_token stopToken) const {
    auto directory = m_fileSystem.openDirectory(root);
    if (!directory) {
        return fail(directory.error());
    }
    auto names = (*directory)->list();
    if (!names) {
        return fail(names.error());
    }
    const bool remote = m_fileSystem.isServedRemotely(root);
    unsigned threads = m_threadCount;
    if (threads == 0) {
        threads = remote ? kRemoteThreads
                         : std::clamp(std::thread::hardware_concurrency(), 1u, kMaximumThreads);
    }
    ScanRun run(m_exclusions, std::move(stopToken), threads, remote ? 0 : kParallelThreshold);
    return run.run(std::move(*directory), std::move(*names));
}

std::optional<FileInfo> DirectoryScanner::info(platform::FileSystem& fileSystem,
                                               const std::string& path) {
    auto status = fileSystem.status(path);
    if (!status) {
        return std::nullopt;
    }
    return infoFromStatus(*status);
}

std::optional<FileInfo> DirectoryScanner::infoFromStatus(const platform::EntryStatus& status) {
    FileInfo info;
    switch (status.type) {
        case EntryType::directory:
            info.kind = FileKind::directory;
            break;
        case EntryType::regularFile:
            info.kind = FileKind::file;
            break;
        case EntryType::symlink:
            info.kind = FileKind::symlink;
            break;
        case EntryType::other:
            return std::nullopt;
    }
    info.setSize(info.kind == FileKind::directory ? 0 : status.size);
    info.modified = static_cast<double>(status.modifiedSeconds) +
                    static_cast<double>(status.modifiedNanoseconds) / 1'000'000'000.0;
    info.isDataless = status.isDataless;
    return info;
}

}  // namespace harborline
