// The fault-injecting file system: every kind of fault it offers takes effect where it is aimed and
// nowhere else. (That it behaves like the real file system when no fault is set is shown by the
// contract suite in file_system_contract_test.cpp.)
#include "tests/support/faulty_file_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/raw_files.h"
#include "tests/support/temporary_folder.h"

namespace harborline::testing {
namespace {

using platform::FileSystem;

// Brings results of different types down to an optional error, so that one table can hold calls
// that return different things. As a plain function it is preferred over the template below for
// Result<void>.
std::optional<Error> errorOf(const Result<void>& result) {
    return result ? std::nullopt : std::optional<Error>(result.error());
}
template <typename T>
std::optional<Error> errorOf(const Result<T>& result) {
    return result ? std::nullopt : std::optional<Error>(result.error());
}

// Both split at the last slash, so "/t/a/f" gives "/t/a" and "f". Paths here are absolute and
// don't end in a slash; with one at the end the name would be empty.
std::string parentOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }
std::string nameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// One operation with the call that triggers it. The same call is made on the target, where the
// fault must show, and on the bystander, where it must not.
struct OperationCase {
    Operation operation;
    std::string target;     // relative path the fault is aimed at
    std::string bystander;  // relative path the same call must still work on
    // Gets the absolute path and returns the error, or nothing if the call succeeded. Calls that
    // need a second path derive it from the first, so the fault is aimed at the source of a copy,
    // move or rename.
    std::function<std::optional<Error>(FileSystem&, const std::string&)> call;
};

std::vector<OperationCase> operationCases() {
    std::vector<OperationCase> cases = {
        {Operation::openDirectory, "a", "b",
         [](FileSystem& fs, const std::string& p) { return errorOf(fs.openDirectory(p)); }},
        {Operation::listDirectory, "a", "b",
         [](FileSystem& fs, const std::string& p) { return errorOf(fs.listDirectory(p)); }},
        {Operation::status, "a/f", "b/f",
         [](FileSystem& fs, const std::string& p) { return errorOf(fs.status(p)); }},
        {Operation::createDirectory, "a/new", "b/new",
         [](FileSystem& fs, const std::string& p) { return errorOf(fs.createDirectory(p)); }},
        {Operation::copyItem, "a/f", "b/f",
         [](FileSystem& fs, const std::string& p) { return errorOf(fs.copyItem(p, p + ".c")); }},
        {Operation::moveItem, "a/f", "b/f",
         [](FileSystem& fs, const std::string& p) { return errorOf(fs.moveItem(p, p + ".m")); }},
        {Operation::removeItem, "a/f", "b/f",
         [](FileSystem& fs, const std::string& p) { return errorOf(fs.removeItem(p)); }},
        {Operation::rename, "a/f", "b/f",
         [](FileSystem& fs, const std::string& p) { return errorOf(fs.rename(p, p + ".r")); }},
        {Operation::readFile, "a/f", "b/f",
         [](FileSystem& fs, const std::string& p) { return errorOf(fs.readFile(p)); }},
        {Operation::writeFileAtomically, "a/f", "b/f",
         [](FileSystem& fs, const std::string& p) {
             return errorOf(fs.writeFileAtomically(p, "new"));
         }},
        {Operation::openForReading, "a/f", "b/f",
         [](FileSystem& fs, const std::string& p) { return errorOf(fs.openForReading(p)); }},
        {Operation::coordinateReading, "a/f", "b/f",
         [](FileSystem& fs, const std::string& p) {
             // The body is empty because only the result counts here; whether the body runs is
             // checked in the case for online-only files.
             return errorOf(fs.coordinateReading(p, [] {}));
         }},
        {Operation::syncFileSystem, "a/f", "b/f",
         [](FileSystem& fs, const std::string& p) { return errorOf(fs.syncFileSystem(p)); }},
        {Operation::confinedTo, "a", "b",
         [](FileSystem& fs, const std::string& p) { return errorOf(fs.confinedTo(p)); }},
        {Operation::directoryList, "a", "b",
         [](FileSystem& fs, const std::string& p) -> std::optional<Error> {
             // The fault is aimed at listing and not at opening, so opening has to succeed first.
             // Should it fail after all, its error is returned, and the test can't mistake it for
             // success.
             auto directory = fs.openDirectory(p);
             return directory ? errorOf((*directory)->list()) : errorOf(directory);
         }},
        {Operation::directoryStatus, "a/f", "b/f",
         [](FileSystem& fs, const std::string& p) -> std::optional<Error> {
             // The handle is opened on the parent and asked for a bare name, yet the fault is
             // aimed at the full path. The wrapper has to join the two again to recognise the
             // target.
             auto directory = fs.openDirectory(parentOf(p));
             return directory ? errorOf((*directory)->status(nameOf(p))) : errorOf(directory);
         }},
        {Operation::directoryOpenChild, "a/sub", "b/sub",
         [](FileSystem& fs, const std::string& p) -> std::optional<Error> {
             // Here the child is a folder, and the fault must strike when it is opened from its
             // parent's handle, not when the parent itself is opened.
             auto directory = fs.openDirectory(parentOf(p));
             return directory ? errorOf((*directory)->openChild(nameOf(p))) : errorOf(directory);
         }},
        {Operation::streamRead, "a/f", "b/f",
         [](FileSystem& fs, const std::string& p) -> std::optional<Error> {
             auto stream = fs.openForReading(p);
             // Room for 16 bytes is enough for the 7 of "content". Opening the stream must
             // succeed, since the fault waits for the first read.
             std::vector<std::byte> buffer(16);
             return stream ? errorOf((*stream)->read(buffer)) : errorOf(stream);
         }},
    };
    return cases;
}

class FaultyFileSystemTest : public ::testing::Test {
  protected:
    FaultyFileSystemTest() {
        // "ab" is there because its name begins with "a" without lying below it; a prefix match
        // that ignored the slash would wrongly include it.
        for (const char* folder : {"a", "a/sub", "ab", "b", "b/sub"}) {
            makeRawFolder(temp / folder);
        }
        for (const char* file : {"a/f", "a/sub/f", "ab/f", "b/f"}) {
            writeRawFile(temp / file, "content");
        }
    }

    TemporaryFolder temp;
    std::unique_ptr<FileSystem> real = platform::makeLinuxFileSystem();
    // Wraps a reference to *real, so it has to be declared after it and is destroyed before it.
    FaultyFileSystem faulty{*real};
};

TEST_F(FaultyFileSystemTest, APathFaultBreaksOnlyThatOperationOnThatPath) {
    for (const auto& entry : operationCases()) {
        // A new tree for each operation, because some of the calls on the bystander change it:
        // removing b/f, for example, would make the later rows fail for lack of a file.
        TemporaryFolder folder;
        for (const char* name : {"a", "a/sub", "b", "b/sub"}) {
            makeRawFolder(folder / name);
        }
        for (const char* name : {"a/f", "b/f"}) {
            writeRawFile(folder / name, "content");
        }
        // A new wrapper for each operation keeps faults from adding up and lets the call count
        // start at zero.
        FaultyFileSystem fs(*real);
        const std::string target = folder / entry.target;
        fs.failOn(entry.operation, PathMatch::exactly(target), ENOSPC);
        SCOPED_TRACE(entry.target + " / operation " +
                     std::to_string(static_cast<int>(entry.operation)));

        const auto error = entry.call(fs, target);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind, ErrorKind::noSpace);
        EXPECT_EQ(error->code, ENOSPC);
        // The error must name the whole path also for calls made with a bare name on an open
        // folder, so that its reader can tell which entry failed.
        EXPECT_EQ(error->path, target);
        EXPECT_NE(error->description.find(target), std::string::npos);

        const auto bystander = entry.call(fs, folder / entry.bystander);
        // The message is put together only if the expectation fails, so the empty optional is not
        // dereferenced when all is well.
        EXPECT_FALSE(bystander.has_value()) << bystander->description;
        // One call on the target and one on the bystander make 2: a call that was made to fail
        // counts just like one that went through.
        EXPECT_EQ(fs.callCount(entry.operation), 2);
    }
}

TEST_F(FaultyFileSystemTest, CallsThatCannotFailAnswerNo) {
    // No error code is given, since neither exists nor availableCapacity could hand it on: the
    // first can only say false, the second can only return no value.
    faulty.failOn(Operation::exists, PathMatch::exactly(temp / "a/f"));
    faulty.failOn(Operation::availableCapacity, PathMatch::exactly(temp / "a"));
    EXPECT_FALSE(faulty.exists(temp / "a/f"));
    EXPECT_TRUE(faulty.exists(temp / "b/f"));
    EXPECT_FALSE(faulty.availableCapacity(temp / "a").has_value());
    EXPECT_TRUE(faulty.availableCapacity(temp / "b").has_value());
}

TEST_F(FaultyFileSystemTest, APrefixFaultCoversTheFolderAndEverythingBelowIt) {
    // Covers "a" itself as well as what lies below it at any depth. The table expects a/sub/f to
    // fail, while "ab" and "ab/f" keep working although their text starts the same way.
    faulty.failOn(Operation::status, PathMatch::below(temp / "a"), EACCES);
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a", true},   {"a/f", true},   {"a/sub/f", true},
        {"ab", false}, {"ab/f", false}, {"b/f", false},
    };
    for (const auto& [relative, fails] : cases) {
        auto status = faulty.status(temp / relative);
        EXPECT_EQ(!status.hasValue(), fails) << relative;
        if (!status) {
            EXPECT_EQ(status.error().kind, ErrorKind::permissionDenied) << relative;
        }
    }
}

TEST_F(FaultyFileSystemTest, AnNthCallFaultBreaksOnlyThatCall) {
    // Counts calls from 1, and the fault is used up when it strikes: of the five reads the third
    // fails, and the fourth and fifth work again.
    faulty.failOnCall(Operation::readFile, 3, EIO);
    std::vector<bool> failed;
    for (int call = 1; call <= 5; ++call) {
        failed.push_back(!faulty.readFile(temp / "a/f").hasValue());
    }
    EXPECT_EQ(failed, (std::vector<bool>{false, false, true, false, false}));

    // With a path, only calls on that path are counted.
    faulty.failOnCall(Operation::status, 2, EIO, PathMatch::exactly(temp / "b/f"));
    // First counted call on b/f. The two calls on a/f that follow don't advance the count, so the
    // next one on b/f is number 2 and fails, and the one after it succeeds.
    EXPECT_TRUE(faulty.status(temp / "b/f").hasValue());
    EXPECT_TRUE(faulty.status(temp / "a/f").hasValue());
    EXPECT_TRUE(faulty.status(temp / "a/f").hasValue());
    EXPECT_FALSE(faulty.status(temp / "b/f").hasValue());
    EXPECT_TRUE(faulty.status(temp / "b/f").hasValue());

    // This fault would break every status call; that the last one succeeds shows that clearFaults
    // has removed it.
    faulty.failOn(Operation::status, PathMatch::any());
    faulty.clearFaults();
    EXPECT_TRUE(faulty.status(temp / "b/f").hasValue());
}

TEST_F(FaultyFileSystemTest, OnlineOnlyFilesAreDatalessAndDownloadThroughCoordinatedReading) {
    faulty.setOnlineOnly(temp / "a/f");
    // The same mark with an error code: the file is online-only as before, but its download fails
    // with EIO.
    faulty.setOnlineOnly(temp / "b/f", EIO);

    EXPECT_TRUE(faulty.status(temp / "a/f")->isDataless);
    EXPECT_FALSE(faulty.status(temp / "ab/f")->isDataless);
    // The mark must be visible on every route to the file, so it is checked again through an open
    // folder and through a child opened from that folder.
    auto directory = faulty.openDirectory(temp / "a");
    ASSERT_TRUE(directory.hasValue());
    EXPECT_TRUE((*directory)->status("f")->isDataless);
    auto nested = (*directory)->openChild("sub");
    ASSERT_TRUE(nested.hasValue());
    // Same bare name "f" in another folder: the mark belongs to the full path and not to the name.
    EXPECT_FALSE((*nested)->status("f")->isDataless);

    int runs = 0;
    EXPECT_TRUE(faulty.coordinateReading(temp / "a/f", [&] { ++runs; }).hasValue());
    EXPECT_EQ(runs, 1);
    // When the download is refused the body must not run, as it would read a file whose content
    // isn't there. The counter therefore stays at 1.
    auto refused = faulty.coordinateReading(temp / "b/f", [&] { ++runs; });
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error().code, EIO);
    EXPECT_EQ(runs, 1);
}

TEST_F(FaultyFileSystemTest, FreeSpaceIsWhatTheTestSays) {
    faulty.setAvailableCapacity(1'073'741'834);
    EXPECT_EQ(faulty.availableCapacity(temp / "a"), std::optional<std::int64_t>(1'073'741'834));
    // An empty value is an answer in its own right, for free space that can't be determined; it
    // does not bring the real value back.
    faulty.setAvailableCapacity(std::nullopt);
    EXPECT_FALSE(faulty.availableCapacity(temp / "a").has_value());
    // Forwarding is shown through a second wrapper with a fixed answer: the real free space
    // moves while other tests write.
    FaultyFileSystem outer(static_cast<platform::FileSystem&>(faulty));
    faulty.setAvailableCapacity(4'096);
    // Set first so that there is something to drop: after useRealCapacity the answer has to be the
    // inner wrapper's 4096 and not this 1.
    outer.setAvailableCapacity(1);
    outer.useRealCapacity();
    EXPECT_EQ(outer.availableCapacity(temp / "a"), std::optional<std::int64_t>(4'096));
}

TEST_F(FaultyFileSystemTest, AHookRunsRightBeforeTheMatchingCall) {
    std::vector<std::string> seen;
    // The hook changes the very file about to be read, so the content returned below proves that
    // it ran before the read and not after it. Without a further argument it runs for one matching
    // call only.
    faulty.runBefore(Operation::readFile, PathMatch::exactly(temp / "a/f"), [&] {
        seen.push_back("once");
        writeRawFile(temp / "a/f", "changed by the hook");
    });
    faulty.runBefore(
        Operation::readFile, PathMatch::below(temp / "b"), [&] { seen.push_back("every"); },
        /*once=*/false);

    // Matches neither hook: "ab/f" is not a/f, and it isn't below "b".
    EXPECT_EQ(faulty.readFile(temp / "ab/f").valueOr(""), "content");
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(faulty.readFile(temp / "a/f").valueOr(""), "changed by the hook");
    // Overwrites what the hook wrote. If the hook ran a second time, the next read would return
    // its text again instead of "second".
    writeRawFile(temp / "a/f", "second");
    EXPECT_EQ(faulty.readFile(temp / "a/f").valueOr(""), "second");
    ASSERT_TRUE(faulty.readFile(temp / "b/f").hasValue());
    ASSERT_TRUE(faulty.readFile(temp / "b/f").hasValue());
    // The hook on a/f ran once for two reads, the one below "b" ran for both of its reads, and
    // they ran in the order of the calls.
    EXPECT_EQ(seen, (std::vector<std::string>{"once", "every", "every"}));

    // A hook may use the file system itself, and runs before the call looks at the tree.
    faulty.runBefore(Operation::copyItem, PathMatch::exactly(temp / "b/f"),
                     [&] { ASSERT_TRUE(faulty.removeItem(temp / "b/f").hasValue()); });
    // The source exists when the call is made and is gone when the copy looks for it, so notFound
    // can only come from the hook having run in between.
    auto copied = faulty.copyItem(temp / "b/f", temp / "b/g");
    ASSERT_FALSE(copied.hasValue());
    EXPECT_EQ(copied.error().kind, ErrorKind::notFound);
}

TEST_F(FaultyFileSystemTest, ConfinedViewsShareFaultsAndCounts) {
    auto view = faulty.confinedTo(temp.path());
    ASSERT_TRUE(view.hasValue());
    // Set after the view was made, and on the outer wrapper: the view has to look up faults at
    // each call, so a copy taken when it was created would miss this one.
    faulty.failOn(Operation::createDirectory, PathMatch::below(temp / "a"), EROFS);
    faulty.setOnlineOnly(temp / "b/f");

    auto created = (*view)->createDirectory(temp / "a/new");
    ASSERT_FALSE(created.hasValue());
    EXPECT_EQ(created.error().kind, ErrorKind::readOnly);
    EXPECT_TRUE((*view)->createDirectory(temp / "b/new").hasValue());
    EXPECT_TRUE((*view)->status(temp / "b/f")->isDataless);
    // Both calls went through the view, and the one that failed is included; the count is kept in
    // one place for the wrapper and its views.
    EXPECT_EQ(faulty.callCount(Operation::createDirectory), 2);
    EXPECT_EQ(faulty.callCount(Operation::confinedTo), 1);

    // Clears the counts only; for the faults there is clearFaults.
    faulty.resetCounts();
    EXPECT_EQ(faulty.callCount(Operation::createDirectory), 0);
}

TEST_F(FaultyFileSystemTest, FaultsAndCountsHoldUnderConcurrentCalls) {
    constexpr int kThreads = 8;
    constexpr int kCallsPerThread = 200;
    // The threads make 8 × 200 = 1600 calls between them, so number 777 is certain to come up.
    // Which thread gets it is left open, and the test does not depend on it.
    faulty.failOnCall(Operation::directoryStatus, 777, EIO);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // Each thread opens a folder handle of its own, so what they share is the wrapper with
            // its faults and counts. A failed ASSERT here leaves only this thread's lambda; the
            // counts below would then fall short and show it.
            auto directory = faulty.openDirectory(temp / "a");
            ASSERT_TRUE(directory.hasValue());
            for (int i = 0; i < kCallsPerThread; ++i) {
                if (!(*directory)->status("f")) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        // All threads must have ended before the numbers are read, and before the locals they
        // captured by reference go away.
        thread.join();
    }
    // Exactly one: with a counter that isn't kept under synchronisation, two threads could both
    // see 777 or both pass over it. A lost update would also leave the total below short of 1600.
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(faulty.callCount(Operation::directoryStatus), kThreads * kCallsPerThread);
    EXPECT_EQ(faulty.callCount(Operation::openDirectory), kThreads);
}

}  // namespace
}  // namespace harborline::testing
