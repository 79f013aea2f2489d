/*
 * Checks DirectoryScanner against real trees built in a temporary folder with plain system calls.
 * A test lays out its tree, runs a scan through a file system wrapper, and compares the resulting
 * Snapshot's entries and unreadable folders with what was laid out. The wrapper sits between the
 * scanner and the Linux file system, where it counts calls, injects errors, runs hooks before an
 * operation or turns listings round, so tests can also show which calls were not made. Faults and
 * hooks must be set before the scan they are meant for. Several tests repeat the scan with
 * different thread counts, because the result must not depend on them.
 */
#include "engine/directory_scanner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/faulty_file_system.h"
#include "tests/support/file_system_wrapper.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/tree_generator.h"

namespace harborline {
namespace {

using platform::Directory;
using platform::EntryStatus;
using platform::FileSystem;
using testing::FaultyFileSystem;
using testing::Operation;
using testing::PathMatch;
using testing::TemporaryFolder;

// Lists every folder in reverse byte order, so a test can show that a result does not depend on
// the order a listing comes in.
class ReversingFileSystem final : public testing::FileSystemWrapper {
  public:
    using FileSystemWrapper::FileSystemWrapper;

    // Wrapping the root handle is enough to reverse the whole tree, since deeper folders are
    // reached through openChild, which wraps its result again.
    Result<std::unique_ptr<Directory>> openDirectory(const std::string& path) override {
        return wrap(target().openDirectory(path));
    }

  private:
    // Owns the handle it decorates and changes nothing but the order of names. Status queries and
    // errors pass straight through.
    class ReversingDirectory final : public Directory {
      public:
        explicit ReversingDirectory(std::unique_ptr<Directory> inner) : m_inner(std::move(inner)) {}
        Result<std::vector<std::string>> list() override {
            auto names = m_inner->list();
            if (names) {
                // Sorting ascending over reverse iterators leaves the vector descending from the
                // front: {"a", "c", "b"} becomes {"c", "b", "a"}. A failed listing skips this and
                // is returned with its error.
                std::sort(names->rbegin(), names->rend());
            }
            return names;
        }
        Result<EntryStatus> status(const std::string& name) override {
            return m_inner->status(name);
        }
        Result<std::unique_ptr<Directory>> openChild(const std::string& name) override {
            return wrap(m_inner->openChild(name));
        }

      private:
        std::unique_ptr<Directory> m_inner;
    };

    // Shared by the root and child paths. An error is handed on as it came, so a refused folder
    // looks the same to the scanner with or without the reversal; on success the handle moves into
    // the new wrapper.
    static Result<std::unique_ptr<Directory>> wrap(Result<std::unique_ptr<Directory>> opened) {
        if (!opened) {
            return fail(opened.error());
        }
        return std::unique_ptr<Directory>(std::make_unique<ReversingDirectory>(std::move(*opened)));
    }
};

// --- Building test trees with plain system calls ---------------------------------------------

void makeFolder(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

// O_EXCL makes an existing path a failure, so a test cannot silently reuse a file. With seconds
// left at 0 the file keeps its creation-time stamp and nanoseconds is ignored. A failed ASSERT
// leaves this helper but not the calling test, which carries on with the failure recorded.
void makeFile(const std::string& path, std::size_t size = 0, std::int64_t seconds = 0,
              long nanoseconds = 0) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    const std::string content(size, 'x');
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(size));
    ::close(fd);
    if (seconds != 0) {
        // The first element is the access time and the second the modification time; both get the
        // same value.
        const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
}

// The target is stored as given and need not exist, which lets a test create dangling links.
void makeLink(const std::string& target, const std::string& path) {
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

// Collects the exact bytes of the paths. Looking up a RelativePath treats canonically equivalent
// spellings as one key, so a test that cares which spelling was kept has to compare these strings
// instead.
std::set<std::string> spellings(const Snapshot& snapshot) {
    std::set<std::string> result;
    for (const auto& [path, info] : snapshot.entries) {
        result.insert(path.spelling());
    }
    return result;
}

class DirectoryScannerTest : public ::testing::Test {
  protected:
    // Scans the fixture's root through the fault-injecting file system. The defaults give one
    // thread, no exclusions and a token that can never report a stop, so a test names just what it
    // varies.
    Result<Snapshot> scan(const ExclusionMatcher& exclusions = {}, unsigned threads = 1,
                          std::stop_token stop = {}) {
        return DirectoryScanner(fileSystem, exclusions, threads).scan(root.path(), stop);
    }

    TemporaryFolder root;
    // Must be declared before fileSystem, which is built from a reference to it: members are
    // constructed in declaration order and destroyed in reverse, so the wrapper never outlives its
    // target.
    std::unique_ptr<FileSystem> real = platform::makeLinuxFileSystem();
    FaultyFileSystem fileSystem{*real};
};

TEST_F(DirectoryScannerTest, RecordsFilesFoldersAndLinksWithTheirMetadata) {
    makeFolder(root / "docs");
    makeFile(root / "docs/a.txt", 12, 1'700'000'000, 123'456'789);
    makeFile(root / "empty", 0, 1'600'000'000, 5);
    makeLink("docs", root / "to-docs");  // a link to a folder is not entered
    makeLink("nowhere/at/all", root / "dangling");
    makeFolder(root / "docs/sub");
    // The time of docs is set after its children are made, because creating docs/a.txt or docs/sub
    // updates the folder's own modification time and would overwrite an earlier stamp.
    const struct timespec folderTime[2] = {{1'650'000'000, 0}, {1'650'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / "docs").c_str(), folderTime, 0), 0);

    const auto snapshot = scan();
    ASSERT_TRUE(snapshot);
    // A link's size is the length of its target text: 4 for "docs" and 14 for "nowhere/at/all".
    // Times the test did not set are taken from the snapshot itself, so for those entries the
    // comparison checks the other fields. Near 1.6 billion, doubles lie about 0.24 microseconds
    // apart, so the 5 nanoseconds of "empty" vanish in the sum.
    const EntryMap expected{
        {"docs", {FileKind::directory, 0, 1'650'000'000.0, false}},
        {"docs/a.txt", {FileKind::file, 12, 1'700'000'000.0 + 123'456'789 / 1e9, false}},
        {"docs/sub", snapshot->entries.at("docs/sub")},
        {"empty", {FileKind::file, 0, 1'600'000'000.0 + 5 / 1e9, false}},
        {"to-docs", {FileKind::symlink, 4, snapshot->entries.at("to-docs").modified, false}},
        {"dangling", {FileKind::symlink, 14, snapshot->entries.at("dangling").modified, false}},
    };
    EXPECT_EQ(snapshot->entries, expected);
    // The expected docs/sub entry was copied from the snapshot and therefore matches itself; its
    // kind and size need these separate checks.
    EXPECT_EQ(snapshot->entries.at("docs/sub").kind, FileKind::directory);
    EXPECT_EQ(snapshot->entries.at("docs/sub").size, 0);  // whatever the file system says
    EXPECT_TRUE(snapshot->unreadableDirectories.empty());
    EXPECT_EQ(fileSystem.callCount(Operation::directoryList), 3);  // root, docs, docs/sub
}

TEST_F(DirectoryScannerTest, LeavesOutPipesAndSockets) {
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = root / "socket";
    // Strictly smaller leaves room for the terminating zero that strcpy writes. A long temporary
    // path fails here instead of overrunning sun_path.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    makeFile(root / "kept");

    const auto snapshot = scan();
    ::close(sock);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(spellings(*snapshot), (std::set<std::string>{"kept"}));
}

TEST_F(DirectoryScannerTest, UnreadableFolderIsRecordedAndTheScanGoesOn) {
    makeFolder(root / "locked");
    makeFile(root / "locked/secret");
    makeFolder(root / "open");
    makeFile(root / "open/x");
    // The refusal is injected when the child is opened, so the test works for root too. It stays
    // in force for both passes of the loop below.
    fileSystem.failOn(Operation::directoryOpenChild, PathMatch::exactly(root / "locked"), EACCES);

    for (const unsigned threads : {1u, 4u}) {
        const auto snapshot = scan({}, threads);
        ASSERT_TRUE(snapshot);
        // The locked folder is still an entry, since its status comes from its parent; what drops
        // out is its content. Its sibling is scanned in full.
        EXPECT_EQ(spellings(*snapshot), (std::set<std::string>{"locked", "open", "open/x"}));
        EXPECT_EQ(snapshot->entries.at("locked").kind, FileKind::directory);
        EXPECT_EQ(snapshot->unreadableDirectories, PathSet{RelativePath("locked")});
    }
}

TEST_F(DirectoryScannerTest, FolderWithoutPermissionIsRecordedOnTheRealFileSystem) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not stop root; the refused-folder test covers this";
    }
    makeFolder(root / "locked");
    makeFile(root / "locked/secret");
    // Mode 0 blocks listing the folder but not examining it, which needs search permission on the
    // parent alone. That is why "locked" appears both as an entry and as unreadable.
    ASSERT_EQ(::chmod((root / "locked").c_str(), 0), 0);
    const auto snapshot = DirectoryScanner(*real, {}).scan(root.path());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(spellings(*snapshot), (std::set<std::string>{"locked"}));
    EXPECT_EQ(snapshot->unreadableDirectories, PathSet{RelativePath("locked")});
}

// Failure at the root is an error of the whole scan, unlike a refused subfolder, which is noted in
// the snapshot. Otherwise an unreachable root would look like an empty one.
TEST_F(DirectoryScannerTest, RootThatCannotBeListedFails) {
    const auto missing = DirectoryScanner(fileSystem, {}).scan(root / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::notFound);

    makeFile(root / "file");
    const auto file = DirectoryScanner(fileSystem, {}).scan(root / "file");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, ErrorKind::notDirectory);

    // Unlike the two cases above, this root exists and is a folder; the injected EACCES is the
    // sole reason for the failure.
    fileSystem.failOn(Operation::openDirectory, PathMatch::exactly(root.path()), EACCES);
    const auto refused = scan();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::permissionDenied);
}

TEST_F(DirectoryScannerTest, EmptyRootGivesEmptySnapshot) {
    const auto snapshot = scan();
    ASSERT_TRUE(snapshot);
    // Equality with a default Snapshot also shows that the root itself gets no entry.
    EXPECT_EQ(*snapshot, Snapshot());
}

// Deeper than PATH_MAX, and deeper than the descriptors the process may hold: a walk that kept
// one descriptor open per level would find the bottom unreadable.
TEST_F(DirectoryScannerTest, TreeDeeperThanPathMax) {
    // A level adds 15 bytes plus a slash, so n levels give 16n - 1 bytes. With a PATH_MAX of 4096
    // the loop runs while the length is at most 4196 and ends at 263 levels, or 4207 bytes.
    const std::string name(15, 'n');
    std::string relative;
    std::size_t levels = 0;
    int fd = ::open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    while (relative.size() <= PATH_MAX + 100) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        // Building relative to the parent's descriptor keeps the path given to the kernel short; a
        // full path would fail with ENAMETOOLONG near the bottom. The parent is closed as soon as
        // the child is open, so the setup holds one level at a time.
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        relative += (relative.empty() ? "" : "/") + name;
        ++levels;
    }
    const int file = ::openat(fd, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "abc", 3), 3);
    ::close(file);
    ::close(fd);

    struct rlimit original {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    // The tree must have more levels than the descriptor limit set below, or a walk holding one
    // descriptor per level could still pass.
    ASSERT_GT(levels, 128u);
    struct rlimit lowered = original;
    // Only the soft limit is lowered, so it can be raised again without privileges. Taking the
    // minimum avoids raising a limit that was already below 128.
    lowered.rlim_cur = std::min<rlim_t>(original.rlim_cur, 128);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // Results are collected first and checked after the limit is back. A failing ASSERT inside
    // this loop would leave the test with the process still limited to 128 descriptors, and later
    // tests would suffer.
    std::vector<Result<Snapshot>> snapshots;
    for (const unsigned threads : {1u, 4u}) {
        snapshots.push_back(scan({}, threads));
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);

    for (const auto& snapshot : snapshots) {
        ASSERT_TRUE(snapshot);
        EXPECT_TRUE(snapshot->unreadableDirectories.empty());
        const auto bottom = (*snapshot)[RelativePath(relative + "/bottom")];
        ASSERT_TRUE(bottom.has_value());
        EXPECT_EQ(bottom->size, 3);
        // One entry per folder level plus the file "bottom"; the root is not counted.
        EXPECT_EQ(snapshot->entries.size(), levels + 1);
    }
}

TEST_F(DirectoryScannerTest, KeepsUnusualNamesAsTheyAre) {
    const std::vector<std::string> names{"line\nfeed",  "carriage\rreturn", "Icon\r",
                                         "bad\xFF\xFE", "tab\tname",        " spaced "};
    for (const std::string& name : names) {
        makeFolder(root / name);
        makeFile(root / name + "/inner");
    }
    // The built-in patterns are switched off explicitly because they contain "Icon\r", which is
    // one of the names that must be kept here.
    const auto snapshot = scan(ExclusionMatcher({}, false));
    ASSERT_TRUE(snapshot);
    std::set<std::string> expected;
    for (const std::string& name : names) {
        expected.insert(name);
        expected.insert(name + "/inner");
    }
    EXPECT_EQ(spellings(*snapshot), expected);
    EXPECT_EQ(snapshot->entries.at(RelativePath("bad\xFF\xFE")).kind, FileKind::directory);
}

const std::string kCafeNfc = "caf\xC3\xA9";   // "café", precomposed é
const std::string kCafeNfd = "cafe\xCC\x81";  // "cafe" + combining acute accent

// In byte order the decomposed name comes first, since 'e' is 0x65 and the precomposed letter
// starts with 0xC3. Choosing the smallest bytes would therefore give the wrong owner: being NFC
// has to win over byte order.
TEST_F(DirectoryScannerTest, CanonicallyEquivalentNamesAreBothKept) {
    makeFolder(root / kCafeNfc);
    makeFile(root / kCafeNfc + "/composed", 1);
    makeFolder(root / kCafeNfd);
    makeFile(root / kCafeNfd + "/decomposed", 2);

    // The pairing must not depend on the order of the listing.
    ReversingFileSystem reversing(*real);
    // The cast gives both list elements the same pointer type, which the braced list needs for its
    // element type to be deduced.
    for (FileSystem* lister : {real.get(), static_cast<FileSystem*>(&reversing)}) {
        const auto snapshot = DirectoryScanner(*lister, {}).scan(root.path());
        ASSERT_TRUE(snapshot);
        ASSERT_EQ(snapshot->entries.size(), 4u);
        // The NFC spelling owns the plain key; the other spelling keeps its own entries.
        const auto plain = snapshot->entries.find(RelativePath(kCafeNfd + "/composed"));
        ASSERT_NE(plain, snapshot->entries.end());
        EXPECT_EQ(plain->first.spelling(), kCafeNfc + "/composed");
        EXPECT_EQ(plain->second.size, 1);
        EXPECT_EQ(spellings(*snapshot),
                  (std::set<std::string>{kCafeNfc, kCafeNfc + "/composed", kCafeNfd,
                                         kCafeNfd + "/decomposed"}));
        // Content of the decomposed folder must not slip under the plain key, where it would seem
        // to belong to the other folder.
        EXPECT_EQ(snapshot->entries.count(RelativePath(kCafeNfc + "/decomposed")), 0u);
    }
}

TEST_F(DirectoryScannerTest, EquivalentNamesWithoutAnNfcSpellingPairUpBySmallestBytes) {
    // "a" with a dot below and a circumflex, both combining, in the two orders; neither is NFC.
    const std::string belowFirst = "a\xCC\xA3\xCC\x82";
    const std::string aboveFirst = "a\xCC\x82\xCC\xA3";
    // And the Kelvin sign, whose NFC form is plain ASCII "K", beside a real "K".
    const std::string kelvin = "\xE2\x84\xAA";
    for (const std::string& name : {belowFirst, aboveFirst, kelvin, std::string("K")}) {
        makeFile(root / name);
    }
    ReversingFileSystem reversing(*real);
    for (FileSystem* lister : {real.get(), static_cast<FileSystem*>(&reversing)}) {
        const auto snapshot = DirectoryScanner(*lister, {}).scan(root.path());
        ASSERT_TRUE(snapshot);
        ASSERT_EQ(snapshot->entries.size(), 4u);
        // The strings differ first at their third byte, 0xA3 against 0x82, so aboveFirst is the
        // smaller and owns the plain key although the lookup below uses belowFirst.
        const std::string& smaller = std::min(belowFirst, aboveFirst);
        EXPECT_EQ(snapshot->entries.find(RelativePath(belowFirst))->first.spelling(), smaller);
        EXPECT_EQ(snapshot->entries.find(RelativePath("K"))->first.spelling(), "K");
    }
}

TEST_F(DirectoryScannerTest, ExcludedFolderIsNeverListed) {
    makeFolder(root / "node_modules");
    makeFile(root / "node_modules/package.json");
    makeFolder(root / "src");
    makeFolder(root / "src/build");
    makeFile(root / "src/build/unnamed-by-any-pattern");
    makeFile(root / "src/main.c");
    makeFile(root / "src/.DS_Store");
    makeFolder(root / "build");
    makeFile(root / "build/out");

    // The first pattern applies at any depth, the second just at src/build. The top-level "build"
    // therefore stays in, and src/.DS_Store goes out through the built-in list.
    const ExclusionMatcher exclusions({"node_modules", "/src/build"}, true);
    for (const unsigned threads : {1u, 4u}) {
        // A new wrapper for each thread count starts its call counters at zero. The touch counter
        // is atomic because hooks may run on several scanning threads.
        FaultyFileSystem watched(*real);
        std::atomic<int> touched{0};
        for (const std::string excluded : {"node_modules", "src/build", "src/.DS_Store"}) {
            for (const Operation operation :
                 {Operation::directoryOpenChild, Operation::directoryStatus,
                  Operation::directoryList}) {
                watched.runBefore(
                    operation, PathMatch::below(root / excluded), [&] { ++touched; }, false);
            }
        }
        const auto snapshot = DirectoryScanner(watched, exclusions, threads).scan(root.path());
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(spellings(*snapshot),
                  (std::set<std::string>{"src", "src/main.c", "build", "build/out"}));
        EXPECT_EQ(touched.load(), 0);  // excluded names are not even examined
        EXPECT_EQ(watched.callCount(Operation::directoryList), 3);  // root, src, build
        // One status call for each of the four recorded entries; an excluded name must be dropped
        // before it costs a call.
        EXPECT_EQ(watched.callCount(Operation::directoryStatus), 4);
    }
}

TEST_F(DirectoryScannerTest, OnlineOnlyFileIsRecordedAsDataless) {
    makeFile(root / "remote", 40);
    fileSystem.setOnlineOnly(root / "remote");
    const auto snapshot = scan();
    ASSERT_TRUE(snapshot);
    // The recorded size stays at 40 although the content is not held locally; only the last field
    // tells the file apart from an ordinary one.
    EXPECT_EQ(snapshot->entries.at("remote"),
              (FileInfo{FileKind::file, 40, snapshot->entries.at("remote").modified, true}));
}

TEST_F(DirectoryScannerTest, CancellationStopsBeforeTheNextEntry) {
    testing::TreeDescription description;
    // The tree must offer more than 1000 entries, the largest stopAfter below, so that the stop
    // arrives while work remains. File content plays no part, hence the size of 0.
    description.files = 1500;
    description.folders = 150;
    description.maximumSize = 0;
    testing::TreeSummary summary;
    std::string error;
    ASSERT_TRUE(testing::generateTree(root / "tree", description, summary, error)) << error;

    for (const unsigned threads : {1u, 4u}) {
        for (const int stopAfter : {1, 7, 1000}) {
            std::stop_source source;
            std::atomic<int> calls{0};
            std::atomic<int> callsAfterStop{0};
            FaultyFileSystem watched(*real);
            watched.runBefore(
                Operation::directoryStatus, PathMatch::any(),
                [&] {
                    // The check comes before the request, so the call that triggers the stop does
                    // not count itself. The increment below equals stopAfter exactly once, even
                    // when several threads count.
                    if (source.stop_requested()) {
                        ++callsAfterStop;
                    }
                    if (++calls == stopAfter) {
                        source.request_stop();
                    }
                },
                false);
            const auto snapshot =
                DirectoryScanner(watched, {}, threads).scan(root.path(), source.get_token());
            ASSERT_FALSE(snapshot);
            EXPECT_EQ(snapshot.error().kind, ErrorKind::cancelled);
            // A thread that is examining an entry when the stop comes finishes that one entry
            // and no more; a single thread examines nothing after the entry that stopped it.
            EXPECT_LE(callsAfterStop.load(), static_cast<int>(threads) - 1)
                << threads << " threads, stop after " << stopAfter;
        }
    }

    // A stop requested before the scan starts must prevent the first examination too. This is the
    // first scan through the fixture's own wrapper in this test, so its count of 0 belongs to this
    // scan alone.
    std::stop_source stopped;
    stopped.request_stop();
    const auto snapshot = scan({}, 4, stopped.get_token());
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error(), cancellationError());
    EXPECT_EQ(fileSystem.callCount(Operation::directoryStatus), 0);
}

TEST_F(DirectoryScannerTest, ParallelScanEqualsSingleThreadedScan) {
    // The folder added further down needs tree/dir000000/dir000001 to exist, so changing these
    // values can break the setup. The tree also has to be large enough for the scanner to use more
    // than one thread.
    testing::TreeDescription description;
    description.files = 3000;
    description.folders = 300;
    description.depth = 6;
    description.maximumSize = 100;
    description.seed = 7;
    testing::TreeSummary summary;
    std::string error;
    ASSERT_TRUE(testing::generateTree(root / "tree", description, summary, error)) << error;
    makeFolder(root / ("tree/" + kCafeNfd));
    makeFolder(root / ("tree/" + kCafeNfc));
    makeFile(root / ("tree/" + kCafeNfd + "/x"));
    makeFolder(root / "tree/dir000000/dir000001/unreadable");
    makeFile(root / "tree/dir000000/dir000001/unreadable/y");
    const std::string unreadable = root / "tree/dir000000/dir000001/unreadable";
    // Here the folder opens but its listing is refused, the other point at which a folder can turn
    // out to be unreadable. It must end up in the same record.
    fileSystem.failOn(Operation::directoryList, PathMatch::exactly(unreadable), EACCES);

    const ExclusionMatcher exclusions({"*5.dat"}, true);
    const auto single = scan(exclusions, 1);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->unreadableDirectories,
              PathSet{RelativePath("tree/dir000000/dir000001/unreadable")});
    // Guards against a comparison of two nearly empty snapshots: the exclusion and the refused
    // folder must leave the bulk of the tree.
    EXPECT_GT(single->entries.size(), 2500u);
    for (const auto& [path, info] : single->entries) {
        EXPECT_FALSE(path.spelling().ends_with("5.dat")) << path.spelling();
    }
    EXPECT_TRUE(spellings(*single).contains("tree/" + kCafeNfd + "/x"));
    for (const unsigned threads : {2u, 8u}) {
        std::mutex mutex;
        std::set<std::thread::id> examiners;
        fileSystem.runBefore(
            Operation::directoryStatus, PathMatch::any(),
            [&] {
                std::lock_guard lock(mutex);
                examiners.insert(std::this_thread::get_id());
            },
            false);
        const auto parallel = scan(exclusions, threads);
        ASSERT_TRUE(parallel);
        // Without this check the equality below could pass trivially, by a parallel request that
        // was served by one thread.
        EXPECT_GT(examiners.size(), 1u) << "the tree was scanned by one thread";
        EXPECT_EQ(*parallel, *single) << threads << " threads";
    }
}

// A drive served remotely answers each entry after a round trip: there even a small tree is
// spread over more threads than a local disk gets, from the first folder on; a local tree that
// small stays on the calling thread. The snapshot is the same either way.
TEST_F(DirectoryScannerTest, ASmallTreeOnARemoteDriveIsSpreadOverManyThreadsAtOnce) {
    for (int folder = 0; folder < 40; ++folder) {
        const std::string path = root / ("folder" + std::to_string(folder));
        makeFolder(path);
        for (int file = 0; file < 4; ++file) {
            makeFile(path + "/file" + std::to_string(file), 10);
        }
    }
    const auto single = scan({}, 1);
    ASSERT_TRUE(single);
    // 40 folders and 40 times 4 files. The reference scan runs before the hook is installed, so it
    // is neither delayed nor counted.
    ASSERT_EQ(single->entries.size(), 200u);

    std::mutex mutex;
    std::set<std::thread::id> examiners;
    fileSystem.runBefore(
        Operation::directoryStatus, PathMatch::any(),
        [&] {
            {
                std::lock_guard lock(mutex);
                examiners.insert(std::this_thread::get_id());
            }
            // The sleep lies outside the lock so that waits overlap across threads as real round
            // trips would; holding the mutex would make the threads take turns. One thread would
            // need at least 400 milliseconds for the 200 entries.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the round trip
        },
        false);
    struct Case {
        bool remote;
        std::size_t fewestExaminers;
        std::size_t mostExaminers;
    };
    for (const Case c : {Case{false, 1, 1}, Case{true, 9, 32}}) {
        SCOPED_TRACE(c.remote ? "remote" : "local");
        examiners.clear();
        fileSystem.setServedRemotely(c.remote);
        // With 0 the scanner picks the thread count itself, which is what the two cases compare.
        // An explicit count would hide the difference between local and remote.
        const auto scanned = scan({}, 0);
        ASSERT_TRUE(scanned);
        EXPECT_EQ(*scanned, *single);
        EXPECT_GE(examiners.size(), c.fewestExaminers);
        EXPECT_LE(examiners.size(), c.mostExaminers);
    }
}

TEST(DirectoryScannerInfoTest, ExaminesOneFullPath) {
    TemporaryFolder root;
    auto fileSystem = platform::makeLinuxFileSystem();
    makeFile(root / "file", 5, 1'700'000'000, 500'000'000);
    makeLink("file", root / "link");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);

    // Half a second is exact in binary, so 500'000'000 nanoseconds become .5 without rounding.
    EXPECT_EQ(DirectoryScanner::info(*fileSystem, root / "file"),
              (FileInfo{FileKind::file, 5, 1'700'000'000.5, false}));
    const auto link = DirectoryScanner::info(*fileSystem, root / "link");
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->kind, FileKind::symlink);
    EXPECT_EQ(link->size, 4);
    // An entry of a kind that is not recorded and a path that does not exist give the same empty
    // answer; a caller cannot tell them apart from this result.
    EXPECT_EQ(DirectoryScanner::info(*fileSystem, root / "pipe"), std::nullopt);
    EXPECT_EQ(DirectoryScanner::info(*fileSystem, root / "missing"), std::nullopt);
    EXPECT_EQ(DirectoryScanner::info(*fileSystem, root.path())->size, 0);
}

// Feeds the same status through every entry type, so differences in the result come from the type
// alone. The size of 4096 is kept for files and links but becomes 0 for a folder, 12 seconds and 7
// nanoseconds become 12.000000007, and the dataless mark is carried over for all three.
TEST(DirectoryScannerInfoTest, RecordFromStatus) {
    struct Case {
        platform::EntryType type;
        std::optional<FileInfo> expected;
    };
    const std::vector<Case> cases{
        {platform::EntryType::regularFile, FileInfo{FileKind::file, 4096, 12.000000007, true}},
        {platform::EntryType::directory, FileInfo{FileKind::directory, 0, 12.000000007, true}},
        {platform::EntryType::symlink, FileInfo{FileKind::symlink, 4096, 12.000000007, true}},
        {platform::EntryType::other, std::nullopt},
    };
    for (const Case& c : cases) {
        EntryStatus status;
        status.type = c.type;
        status.size = 4096;
        status.modifiedSeconds = 12;
        status.modifiedNanoseconds = 7;
        status.isDataless = true;
        EXPECT_EQ(DirectoryScanner::infoFromStatus(status), c.expected);
    }
}

}  // namespace
}  // namespace harborline
