// A long randomised life of one folder pair: batches of changes in the source (create, modify,
// rename, delete, change an item's kind between file, folder and link) and edits on the drive,
// each followed by a sync. After every run the pair folder equals the source, and every version
// of a file or link that was on the drive before the run is still on the drive or in the archive,
// with one exception the design allows: the engine's own untouched copy of an older source version,
// replaced at its path by the newer one. Drive edits are never lost that way.
//
// Deterministic: HARBORLINE_SOAK_SEED picks another seed, HARBORLINE_SOAK_ITERATIONS another
// number of runs (1000 by default). Runs on a tmpfs where one can be mounted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/loop_mount.h"
#include "tests/support/pair_sync.h"
#include "tests/support/raw_files.h"
#include "tests/support/raw_tree.h"
#include "tests/support/temporary_folder.h"

namespace harborline {
namespace {

namespace fs = std::filesystem;
using testing::RawItem;
using testing::RawTree;
using testing::readRawTree;

constexpr std::size_t kMaximumEntries = 40;

std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// What identifies one version of an item: a file's bytes or a link's target. Every version the
// soak writes is unique, so a set of them tells exactly which versions survive.
std::string versionOf(const RawItem& item) {
    return (item.kind == RawItem::Kind::link ? "link:" : "file:") + item.content;
}

std::set<std::string> versionsIn(const RawTree& tree) {
    std::set<std::string> versions;
    for (const auto& [path, item] : tree) {
        if (item.kind != RawItem::Kind::folder) {
            versions.insert(versionOf(item));
        }
    }
    return versions;
}

class Soak {
  public:
    Soak(std::string source, std::string pairFolder, std::uint64_t seed)
        : m_source(std::move(source)), m_pairFolder(std::move(pairFolder)), m_random(seed) {}

    // One batch of one to four changes, in the source and now and then on the drive.
    void mutate() {
        const int changes = pick(1, 4);
        for (int i = 0; i < changes; ++i) {
            if (pick(0, 5) == 0) {
                editDrive();
            } else {
                changeSource();
            }
        }
    }

    // Versions written by editing the drive: the engine must never lose one.
    const std::set<std::string>& driveEdits() const { return m_driveEdits; }

  private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    std::string newContent() {
        std::string text = "v" + std::to_string(++m_versions) + ":";
        text.append(static_cast<std::size_t>(pick(0, 300)), static_cast<char>('a' + pick(0, 25)));
        return text;
    }
    // Every write gets a time of its own, 3 seconds past the last, so no two versions can pass
    // for each other within the 2-second tolerance.
    std::int64_t newTime() { return m_clock += 3; }

    // A random existing entry of `tree`, or "" for the root when `allowRoot`.
    std::string anyPath(const RawTree& tree, bool allowRoot, RawItem::Kind* kind = nullptr) {
        const int count = static_cast<int>(tree.size());
        const int index = pick(allowRoot ? -1 : 0, count - 1);
        if (index < 0) {
            if (kind != nullptr) {
                *kind = RawItem::Kind::folder;
            }
            return "";
        }
        auto it = tree.begin();
        std::advance(it, index);
        if (kind != nullptr) {
            *kind = it->second.kind;
        }
        return it->first;
    }
    std::string anyFolder(const RawTree& tree) {
        std::vector<std::string> folders{""};
        for (const auto& [path, item] : tree) {
            if (item.kind == RawItem::Kind::folder) {
                folders.push_back(path);
            }
        }
        return folders[static_cast<std::size_t>(pick(0, static_cast<int>(folders.size()) - 1))];
    }
    std::string freshName(const std::string& root, const std::string& folder) {
        for (;;) {
            std::string name(1, static_cast<char>('a' + pick(0, 7)));
            if (pick(0, 1) == 1) {
                name += std::to_string(pick(0, 9));
            }
            const std::string path = folder.empty() ? name : folder + "/" + name;
            struct stat st {};
            if (::lstat((root + "/" + path).c_str(), &st) != 0) {
                return path;
            }
        }
    }

    void writeFile(const std::string& root, const std::string& path) {
        testing::writeRawTree(root, {{path, testing::rawFile(newContent(), newTime())}});
    }
    void writeLink(const std::string& root, const std::string& path) {
        testing::writeRawTree(
            root, {{path, testing::rawLink("t" + std::to_string(++m_versions), newTime())}});
    }
    void writeFolder(const std::string& root, const std::string& path) {
        testing::makeRawFolder(root + "/" + path);
        if (pick(0, 1) == 1) {
            writeFile(root, path + "/" + std::string(1, static_cast<char>('a' + pick(0, 7))));
        }
    }
    void create(const std::string& root, const std::string& path, RawItem::Kind kind) {
        switch (kind) {
            case RawItem::Kind::file:
                writeFile(root, path);
                break;
            case RawItem::Kind::folder:
                writeFolder(root, path);
                break;
            case RawItem::Kind::link:
                writeLink(root, path);
                break;
        }
    }
    RawItem::Kind anyKind() { return static_cast<RawItem::Kind>(pick(0, 2)); }

    void changeSource() {
        const RawTree tree = readRawTree(m_source);
        RawItem::Kind kind{};
        const int operation = tree.size() >= kMaximumEntries ? 3 : pick(0, 5);
        if (tree.empty() || operation == 0) {
            create(m_source, freshName(m_source, anyFolder(tree)), anyKind());
            return;
        }
        const std::string path = anyPath(tree, false, &kind);
        const std::string full = m_source + "/" + path;
        switch (operation) {
            case 1:  // modify
                if (kind == RawItem::Kind::file) {
                    writeFile(m_source, path);
                } else {
                    create(m_source, freshName(m_source, anyFolder(tree)), anyKind());
                }
                break;
            case 2: {  // rename, never into itself
                std::string folder = anyFolder(tree);
                if (folder == path || folder.rfind(path + "/", 0) == 0) {
                    folder.clear();
                }
                fs::rename(full, m_source + "/" + freshName(m_source, folder));
                break;
            }
            case 3:  // delete
                fs::remove_all(full);
                break;
            default: {  // change its kind
                fs::remove_all(full);
                RawItem::Kind other = anyKind();
                while (other == kind) {
                    other = anyKind();
                }
                create(m_source, path, other);
                break;
            }
        }
    }

    void editDrive() {
        const RawTree tree = readRawTree(m_pairFolder);
        RawItem::Kind kind{};
        const std::string path = tree.empty() ? "" : anyPath(tree, false, &kind);
        std::string written;
        if (path.empty() || pick(0, 2) == 0) {
            written = freshName(m_pairFolder, anyFolder(tree));
            writeFile(m_pairFolder, written);
        } else if (kind == RawItem::Kind::file) {
            writeFile(m_pairFolder, written = path);
        } else if (kind == RawItem::Kind::link) {
            fs::remove(m_pairFolder + "/" + path);
            writeLink(m_pairFolder, written = path);
        } else {
            written = freshName(m_pairFolder, path);
            writeFile(m_pairFolder, written);
        }
        m_driveEdits.insert(versionOf(readRawTree(m_pairFolder).at(written)));
    }

    std::string m_source;
    std::string m_pairFolder;
    std::mt19937_64 m_random;
    std::uint64_t m_versions = 0;
    std::int64_t m_clock = 1'600'000'000;
    std::set<std::string> m_driveEdits;
};

TEST(SoakTest, EveryRunMirrorsTheSourceAndNoVersionEverLeavesTheDrive) {
    const std::uint64_t iterations = fromEnvironment("HARBORLINE_SOAK_ITERATIONS", 1000);
    const std::uint64_t seed = fromEnvironment("HARBORLINE_SOAK_SEED", 20240305);
    const testing::TemporaryFolder folder;
    const std::string root = folder / "soak";
    const testing::TmpfsMount tmpfs(root, "256m");  // a plain folder where tmpfs is refused
    const std::string source = root + "/source";
    const std::string backups = root + "/backups";
    testing::makeRawFolder(source);
    testing::makeRawFolder(backups);
    const auto fileSystem = platform::makeLinuxFileSystem();
    testing::PairSync pair{source, backups};
    testing::makeRawFolder(pair.pairFolder());
    Soak soak(source, pair.pairFolder(), seed);

    std::set<std::string> archived;
    std::uint64_t clean = 0;
    std::uint64_t superseded = 0;
    for (std::uint64_t run = 0; run < iterations; ++run) {
        soak.mutate();
        const RawTree before = readRawTree(pair.pairFolder());
        pair.runDate += 1;  // one archive folder per run
        const SyncReport report = pair.run(*fileSystem);
        ASSERT_EQ(report.outcome, SyncOutcome::completed)
            << "run " << run << " (seed " << seed << "): " << toJson(report);

        const RawTree after = readRawTree(pair.pairFolder());
        ASSERT_EQ(after, readRawTree(source)) << "run " << run << " (seed " << seed << ")";
        struct stat st {};
        if (::lstat(pair.archiveFolder().c_str(), &st) == 0) {
            const std::set<std::string> moved = versionsIn(readRawTree(pair.archiveFolder()));
            archived.insert(moved.begin(), moved.end());
        }
        const std::set<std::string> present = versionsIn(after);
        for (const auto& [path, item] : before) {
            const std::string version = versionOf(item);
            if (item.kind == RawItem::Kind::folder || present.contains(version) ||
                archived.contains(version)) {
                continue;
            }
            // Gone without a trace: allowed only for the engine's own copy of a source version
            // that a newer one replaced at the same path.
            ASSERT_FALSE(soak.driveEdits().contains(version))
                << "run " << run << " (seed " << seed << ") lost the drive edit " << path;
            ASSERT_TRUE(after.contains(path) && after.at(path) != item)
                << "run " << run << " (seed " << seed << ") lost " << path;
            ++superseded;
        }
        ++clean;
    }
    // Nothing removed an archived version after its run either.
    EXPECT_EQ(versionsIn(readRawTree(ArchiveLayout::archiveBase(backups))), archived);
    std::printf(
        "soak: %llu runs with zero loss (seed %llu): %zu versions archived, %zu drive edits, "
        "%llu untouched copies replaced by newer source versions\n",
        static_cast<unsigned long long>(clean), static_cast<unsigned long long>(seed),
        archived.size(), soak.driveEdits().size(), static_cast<unsigned long long>(superseded));
}

}  // namespace
}  // namespace harborline
