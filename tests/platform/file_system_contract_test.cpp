// The contract of platform::FileSystem, run against every implementation the code base has: the
// real one, the fault-injecting wrapper with no fault set, and confined views (by openat2 and by
// the component walk older kernels get), so that the doubles cannot drift from the real thing.
// Fixtures are made and checked with plain POSIX calls (tests/support/raw_files.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stop_token>
#include <type_traits>

#include "platform/file_system.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/raw_files.h"
#include "tests/support/temporary_folder.h"

namespace harborline::platform {
namespace {

using harborline::testing::FaultyFileSystem;
using harborline::testing::makeRawFolder;
using harborline::testing::makeRawLink;
using harborline::testing::rawLinkTarget;
using harborline::testing::rawNames;
using harborline::testing::rawStatus;
using harborline::testing::readRawFile;
using harborline::testing::setRawModified;
using harborline::testing::TemporaryFolder;
using harborline::testing::writeRawFile;

// Each subject builds the file system under test for a folder the test owns.
struct RealSubject {
    // Read through confined() by the tests whose right outcome depends on confinement: both
    // concern a link to a folder, which an unconfined file system follows and a confined one
    // refuses.
    static constexpr bool kConfined = false;
    // The root goes unused here, but the parameter stays because the fixture builds each subject
    // in the same way, from the path of its temporary folder.
    explicit RealSubject(const std::string& /*root*/) {}
    FileSystem& fileSystem() { return *real; }
    std::unique_ptr<FileSystem> real = makeLinuxFileSystem();
};

// The wrapper is built from *real, so real has to be declared before faulty: members are
// initialised in the order of declaration and destroyed in reverse.
struct FaultySubject {
    static constexpr bool kConfined = false;
    explicit FaultySubject(const std::string& /*root*/) {}
    FileSystem& fileSystem() { return faulty; }
    std::unique_ptr<FileSystem> real = makeLinuxFileSystem();
    FaultyFileSystem faulty{*real};
};

// The parameter picks how the underlying file system resolves paths beneath the root, so the same
// tests run once with the automatic choice and once with the component walk forced.
template <BeneathResolution kResolution>
struct ConfinedSubject {
    static constexpr bool kConfined = true;
    // The view is made in the constructor body, when real already exists. EXPECT_TRUE is used
    // because the ASSERT macros contain a return statement that a constructor does not accept.
    explicit ConfinedSubject(const std::string& root) {
        auto confined = real->confinedTo(root);
        EXPECT_TRUE(confined.hasValue());
        if (confined) {
            view = std::move(*confined);
        }
    }
    FileSystem& fileSystem() { return *view; }
    std::unique_ptr<FileSystem> real = makeLinuxFileSystem(kResolution);
    // Declared after real, from which it is made, so that the view is destroyed first.
    std::unique_ptr<FileSystem> view;
};

// Unlike ConfinedSubject, this one asks the wrapper for the view, so what the tests exercise is
// the wrapper's own confinedTo and whatever file system that hands out.
struct FaultyConfinedSubject {
    static constexpr bool kConfined = true;
    explicit FaultyConfinedSubject(const std::string& root) {
        auto confined = faulty.confinedTo(root);
        EXPECT_TRUE(confined.hasValue());
        if (confined) {
            view = std::move(*confined);
        }
    }
    FileSystem& fileSystem() { return *view; }
    std::unique_ptr<FileSystem> real = makeLinuxFileSystem();
    // The order real, faulty, view is the order of dependence: each is made from the one before,
    // and destruction runs the other way.
    FaultyFileSystem faulty{*real};
    std::unique_ptr<FileSystem> view;
};

// GoogleTest builds a new fixture for each test, so each test starts with its own folder and its
// own subject, and names such as "file" can be used again without clashing.
template <typename Subject>
class FileSystemContractTest : public ::testing::Test {
  protected:
    // The fixture is a dependent base class inside a TYPED_TEST body, which is why the tests have
    // to reach this and the other members through this->.
    FileSystem& fs() { return subject.fileSystem(); }
    // Gives the path including the temporary folder, not one relative to it. Confined views are
    // handed the same paths as the others, so a test body need not tell them apart.
    std::string at(const std::string& relative) const { return temp / relative; }
    static bool confined() { return Subject::kConfined; }

    TemporaryFolder temp;
    // Must stay below temp, whose path it needs while it is being initialised.
    Subject subject{temp.path()};
};

using Subjects =
    ::testing::Types<RealSubject, FaultySubject, ConfinedSubject<BeneathResolution::automatic>,
                     ConfinedSubject<BeneathResolution::componentWalk>, FaultyConfinedSubject>;
TYPED_TEST_SUITE(FileSystemContractTest, Subjects);

// The order of a listing is not part of the contract, so lists are sorted before they are
// compared. Taking the names by value leaves the caller's list as it was.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TYPED_TEST(FileSystemContractTest, ListingGivesEveryEntryButDotAndDotDot) {
    makeRawFolder(this->at("f"));
    writeRawFile(this->at("f/a"), "1");
    writeRawFile(this->at("f/.hidden"), "2");
    makeRawFolder(this->at("f/d"));
    // The target does not exist: a listing has to name the link itself, whether or not it leads
    // anywhere.
    makeRawLink("nowhere", this->at("f/l"));
    // In sorted order, where '.' comes before the letters.
    const std::vector<std::string> expected = {".hidden", "a", "d", "l"};

    auto listed = this->fs().listDirectory(this->at("f"));
    ASSERT_TRUE(listed.hasValue()) << listed.error().description;
    EXPECT_EQ(sorted(*listed), expected);

    auto directory = this->fs().openDirectory(this->at("f"));
    ASSERT_TRUE(directory.hasValue());
    // One opened folder is listed twice. An implementation that left its read position at the end
    // after the first pass would return an empty list for the second.
    auto again = (*directory)->list();
    ASSERT_TRUE(again.hasValue());
    EXPECT_EQ(sorted(*again), expected);
    auto third = (*directory)->list();  // an opened folder lists alike every time
    ASSERT_TRUE(third.hasValue());
    EXPECT_EQ(sorted(*third), expected);

    auto missing = this->fs().listDirectory(this->at("missing"));
    ASSERT_FALSE(missing.hasValue());
    EXPECT_EQ(missing.error().kind, ErrorKind::notFound);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_FALSE(missing.error().description.empty());
}

TYPED_TEST(FileSystemContractTest, StatusDescribesEntriesWithoutFollowingLinks) {
    writeRawFile(this->at("file"), "12345", 0640);
    // Set after the content is written, because writing would change the time again.
    setRawModified(this->at("file"), 1'600'000'000, 123'456'789);
    makeRawFolder(this->at("folder"));
    makeRawLink("file", this->at("link"));
    // A time other than the file's, so that a status which followed the link would show
    // 1'600'000'000 and be caught.
    setRawModified(this->at("link"), 1'500'000'000, 5);

    auto file = this->fs().status(this->at("file"));
    ASSERT_TRUE(file.hasValue());
    EXPECT_EQ(file->type, EntryType::regularFile);
    EXPECT_EQ(file->size, 5);
    EXPECT_EQ(file->modifiedSeconds, 1'600'000'000);
    EXPECT_EQ(file->modifiedNanoseconds, 123'456'789);
    EXPECT_EQ(file->permissions, 0640U);
    EXPECT_FALSE(file->isDataless);

    auto link = this->fs().status(this->at("link"));
    ASSERT_TRUE(link.hasValue());
    EXPECT_EQ(link->type, EntryType::symlink);
    EXPECT_EQ(link->size, 4);  // the length of "file"
    EXPECT_EQ(link->modifiedSeconds, 1'500'000'000);

    auto folder = this->fs().status(this->at("folder"));
    ASSERT_TRUE(folder.hasValue());
    EXPECT_EQ(folder->type, EntryType::directory);

    auto viaDirectory = this->fs().openDirectory(this->temp.path());
    ASSERT_TRUE(viaDirectory.hasValue());
    // Inside an opened folder an entry is asked for by name alone. The answer has to equal the one
    // obtained by full path, so the two routes cannot differ in what they report.
    auto linkInside = (*viaDirectory)->status("link");
    ASSERT_TRUE(linkInside.hasValue());
    EXPECT_EQ(*linkInside, *link);

    auto missing = this->fs().status(this->at("missing"));
    ASSERT_FALSE(missing.hasValue());
    EXPECT_EQ(missing.error().kind, ErrorKind::notFound);
}

TYPED_TEST(FileSystemContractTest, ExistsFollowsAFinalLink) {
    writeRawFile(this->at("file"), "x");
    makeRawFolder(this->at("folder"));
    makeRawLink("file", this->at("to-file"));
    makeRawLink("folder", this->at("to-folder"));
    // Here exists and status part ways: status describes the link itself, while exists follows it
    // to a target that is not there and answers false.
    makeRawLink("gone", this->at("dangling"));
    const std::vector<std::pair<std::string, bool>> cases = {
        {"file", true},      {"folder", true},    {"to-file", true},
        {"to-folder", true}, {"dangling", false}, {"missing", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(this->fs().exists(this->at(name)), expected) << name;
    }
}

TYPED_TEST(FileSystemContractTest, CreateDirectoryMakesIntermediatesAndAcceptsExistingFolders) {
    ASSERT_TRUE(this->fs().createDirectory(this->at("a/b/c")).hasValue());
    EXPECT_TRUE(rawStatus(this->at("a/b/c")).isDirectory);
    // Asking for a folder that is already there succeeds, be it the deepest one or, as in the next
    // call, one made as an intermediate.
    EXPECT_TRUE(this->fs().createDirectory(this->at("a/b/c")).hasValue());
    EXPECT_TRUE(this->fs().createDirectory(this->at("a/b")).hasValue());
    // The trailing slash must not count as a further, empty component: the call makes d and
    // succeeds.
    EXPECT_TRUE(this->fs().createDirectory(this->at("a/b/d/")).hasValue());
    EXPECT_TRUE(rawStatus(this->at("a/b/d")).isDirectory);
}

TYPED_TEST(FileSystemContractTest, CreateDirectoryFailsOnAFileInTheWay) {
    writeRawFile(this->at("file"), "x");
    // The file stands in the way at three depths: as the last component, as the parent, and two
    // levels above the folder asked for.
    for (const std::string relative : {"file", "file/below", "file/below/deeper"}) {
        auto created = this->fs().createDirectory(this->at(relative));
        ASSERT_FALSE(created.hasValue()) << relative;
        // Two kinds are accepted because the system's own answer depends on the depth: mkdir gives
        // EEXIST when the file is the target itself and ENOTDIR when the file is used as a folder.
        EXPECT_TRUE(created.error().kind == ErrorKind::alreadyExists ||
                    created.error().kind == ErrorKind::notDirectory)
            << relative << ": " << created.error().description;
    }
    EXPECT_EQ(readRawFile(this->at("file")), "x");
}

TYPED_TEST(FileSystemContractTest, CreateDirectoryThroughALinkOnlyOutsideConfinement) {
    makeRawFolder(this->at("real"));
    makeRawLink("real", this->at("link"));
    auto created = this->fs().createDirectory(this->at("link/new"));
    // The link points to a folder inside the root, so nothing would leave the confinement; a
    // confined view refuses it all the same. ELOOP is what openat2 reports when links are barred,
    // and the component walk must give the same code.
    if (this->confined()) {
        ASSERT_FALSE(created.hasValue());
        EXPECT_EQ(created.error().code, ELOOP);
        // The refusal must come before anything is made behind the link.
        EXPECT_FALSE(rawStatus(this->at("real/new")).exists);
    } else {
        ASSERT_TRUE(created.hasValue());
        EXPECT_TRUE(rawStatus(this->at("real/new")).isDirectory);
    }
}

TYPED_TEST(FileSystemContractTest, CopyItemKeepsContentTimeAndMode) {
    // Three MiB and 17 bytes: the odd tail makes the last piece of a copy a short one, which a
    // loop that counts on full pieces would get wrong.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // The added i / 4096 shifts the pattern by one in each block of 4096 bytes: byte 0 is 0,
        // byte 4096 is 28672 + 1, which is 1 in the low eight bits. Blocks swapped or repeated by
        // a copy therefore differ from the source.
        content[i] = static_cast<char>(i * 7 + i / 4096);
    }
    writeRawFile(this->at("source"), content, 0751);
    setRawModified(this->at("source"), 1'234'567'890, 987'654'321);

    auto copied = this->fs().copyItem(this->at("source"), this->at("copy"));
    ASSERT_TRUE(copied.hasValue()) << copied.error().description;
    EXPECT_EQ(readRawFile(this->at("copy")), content);
    const auto status = rawStatus(this->at("copy"));
    EXPECT_EQ(status.modifiedSeconds, 1'234'567'890);
    // Checked apart from the seconds, so that a copy which keeps times only to the second fails.
    EXPECT_EQ(status.modifiedNanoseconds, 987'654'321);
    EXPECT_EQ(status.permissions, 0751U);
}

TYPED_TEST(FileSystemContractTest, SetFolderAttributesSetsModeAndTimeWithoutFollowingALink) {
    makeRawFolder(this->at("private"));
    auto set = this->fs().setFolderAttributes(this->at("private"), 0700, 1'234'567'890, 123'456'789);
    ASSERT_TRUE(set.hasValue()) << set.error().description;
    const auto status = rawStatus(this->at("private"));
    EXPECT_EQ(status.permissions, 0700U);
    EXPECT_EQ(status.modifiedSeconds, 1'234'567'890);
    EXPECT_EQ(status.modifiedNanoseconds, 123'456'789);

    makeRawFolder(this->at("elsewhere"));
    makeRawLink("elsewhere", this->at("link"));
    // Taken before the call on the link, so that the checks after it compare with the folder's
    // real state and not with an assumed default mode.
    const auto before = rawStatus(this->at("elsewhere"));
    // The call has to fail, not quietly succeed on the target. It asks for second 1, far from the
    // folder's present time, so a followed link would show in the comparison below.
    EXPECT_FALSE(this->fs().setFolderAttributes(this->at("link"), 0700, 1, 0).hasValue());
    EXPECT_EQ(rawStatus(this->at("elsewhere")).permissions, before.permissions);
    EXPECT_EQ(rawStatus(this->at("elsewhere")).modifiedSeconds, before.modifiedSeconds);
}

// A file of several chunks tells its progress between them: counts that only grow, some inside
// the file, the last one its size.
TYPED_TEST(FileSystemContractTest, CopyItemReportingTellsTheBytesWrittenAfterEachChunk) {
    const std::string content((std::size_t{20} << 20) + 5, 'q');
    writeRawFile(this->at("source"), content);
    setRawModified(this->at("source"), 1'234'567'890, 0);
    std::vector<std::int64_t> counts;
    auto copied = this->fs().copyItemReporting(
        this->at("source"), this->at("copy"), {},
        [&counts](std::int64_t written) { counts.push_back(written); });
    ASSERT_TRUE(copied.hasValue()) << copied.error().description;
    EXPECT_EQ(readRawFile(this->at("copy")), content);
    EXPECT_EQ(rawStatus(this->at("copy")).modifiedSeconds, 1'234'567'890);
    // How many chunks there are is left to the implementation; the test asks only for more than
    // one report for these 20 MiB and 5 bytes.
    ASSERT_GE(counts.size(), 2u);
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    // The first report comes after bytes were written, so an opening report of zero breaks the
    // contract.
    EXPECT_GT(counts.front(), 0);
    // The last report must include the short tail: 20,971,525 bytes, not the 20,971,520 of the
    // even 20 MiB.
    EXPECT_EQ(counts.back(), static_cast<std::int64_t>(content.size()));

    makeRawLink("source", this->at("link"));
    // For a link the test leaves open what is reported, if anything, and checks only that the copy
    // is a link as well.
    counts.clear();
    ASSERT_TRUE(this->fs()
                    .copyItemReporting(this->at("link"), this->at("link copy"), {},
                                       [&counts](std::int64_t written) { counts.push_back(written); })
                    .hasValue());
    EXPECT_TRUE(rawStatus(this->at("link copy")).isLink);
}

TYPED_TEST(FileSystemContractTest, CopyItemAskedToStopCopiesNothing) {
    // Two pieces and one byte, so that an implementation which looks at the stop token only
    // between pieces would already have created the target and fail the check for it.
    writeRawFile(this->at("source"), std::string(platform::kCopyPieceBytes * 2 + 1, 's'));
    makeRawLink("source", this->at("link"));
    std::stop_source stop;
    // Stop is requested before the first copy begins. The token must thus be looked at before the
    // target is made, and for the link too, which has no content pieces between which to look.
    stop.request_stop();
    for (const std::string from : {"source", "link"}) {
        auto copied = this->fs().copyItem(this->at(from), this->at("copy"), stop.get_token());
        ASSERT_FALSE(copied.hasValue()) << from;
        EXPECT_EQ(copied.error().kind, ErrorKind::cancelled) << from;
        EXPECT_FALSE(rawStatus(this->at("copy")).exists) << from;
    }
}

TYPED_TEST(FileSystemContractTest, CopyItemCopiesALinkAsALinkWithItsTime) {
    // The target climbs out of the folder and does not exist. A copy must carry the text over
    // unchanged, without resolving it, and a confined view is no exception.
    makeRawLink("../somewhere/else", this->at("link"));
    setRawModified(this->at("link"), 1'000'000'000, 42);

    ASSERT_TRUE(this->fs().copyItem(this->at("link"), this->at("copy")).hasValue());
    const auto status = rawStatus(this->at("copy"));
    EXPECT_TRUE(status.isLink);
    EXPECT_EQ(rawLinkTarget(this->at("copy")), "../somewhere/else");
    EXPECT_EQ(status.modifiedSeconds, 1'000'000'000);
    EXPECT_EQ(status.modifiedNanoseconds, 42);
}

TYPED_TEST(FileSystemContractTest, CopyItemFailsWithoutTouchingAnExistingTarget) {
    writeRawFile(this->at("source"), "new");
    makeRawLink("source", this->at("link"));
    writeRawFile(this->at("taken"), "old");
    // Files and links are made by different system calls, so each has to prove on its own that it
    // does not replace a target.
    for (const std::string from : {"source", "link"}) {
        auto copied = this->fs().copyItem(this->at(from), this->at("taken"));
        ASSERT_FALSE(copied.hasValue()) << from;
        EXPECT_EQ(copied.error().kind, ErrorKind::alreadyExists) << from;
        EXPECT_EQ(readRawFile(this->at("taken")), "old");
    }
    auto missing = this->fs().copyItem(this->at("missing"), this->at("target"));
    ASSERT_FALSE(missing.hasValue());
    EXPECT_EQ(missing.error().kind, ErrorKind::notFound);
    EXPECT_FALSE(rawStatus(this->at("target")).exists);

    makeRawFolder(this->at("folder"));
    // Copying a folder is refused as a whole: the call fails and leaves not even an empty target
    // behind.
    EXPECT_FALSE(this->fs().copyItem(this->at("folder"), this->at("target")).hasValue());
    EXPECT_FALSE(rawStatus(this->at("target")).exists);
}

TYPED_TEST(FileSystemContractTest, MoveItemMovesTreesKeepingTimesAndNeverReplaces) {
    makeRawFolder(this->at("tree"));
    writeRawFile(this->at("tree/file"), "content");
    setRawModified(this->at("tree/file"), 1'111'111'111, 222);
    // A relative target, checked after the move to still be a link and not a copy of the file it
    // names.
    makeRawLink("file", this->at("tree/link"));

    ASSERT_TRUE(this->fs().moveItem(this->at("tree"), this->at("moved")).hasValue());
    EXPECT_FALSE(rawStatus(this->at("tree")).exists);
    EXPECT_EQ(readRawFile(this->at("moved/file")), "content");
    EXPECT_EQ(rawStatus(this->at("moved/file")).modifiedSeconds, 1'111'111'111);
    EXPECT_EQ(rawStatus(this->at("moved/file")).modifiedNanoseconds, 222);
    EXPECT_TRUE(rawStatus(this->at("moved/link")).isLink);

    writeRawFile(this->at("other"), "other");
    // In contrast to rename, a move onto an existing name fails, and both files keep their
    // content.
    auto moved = this->fs().moveItem(this->at("other"), this->at("moved/file"));
    ASSERT_FALSE(moved.hasValue());
    EXPECT_EQ(moved.error().kind, ErrorKind::alreadyExists);
    EXPECT_EQ(readRawFile(this->at("moved/file")), "content");
    EXPECT_EQ(readRawFile(this->at("other")), "other");
}

TYPED_TEST(FileSystemContractTest, RemoveItemRemovesTreesWithoutFollowingLinks) {
    makeRawFolder(this->at("outside"));
    writeRawFile(this->at("outside/keep"), "keep");
    makeRawFolder(this->at("tree"));
    makeRawFolder(this->at("tree/sub"));
    writeRawFile(this->at("tree/sub/file"), "x");
    // One link to the outer folder lies deep in the tree, the other is itself the item to remove.
    // Following either one would delete outside/keep, which is read at the end as proof.
    makeRawLink(this->at("outside"), this->at("tree/sub/to-outside"));
    makeRawLink(this->at("outside"), this->at("link-to-outside"));

    ASSERT_TRUE(this->fs().removeItem(this->at("tree")).hasValue());
    EXPECT_FALSE(rawStatus(this->at("tree")).exists);
    ASSERT_TRUE(this->fs().removeItem(this->at("link-to-outside")).hasValue());
    EXPECT_FALSE(rawStatus(this->at("link-to-outside")).exists);
    EXPECT_EQ(readRawFile(this->at("outside/keep")), "keep");

    // Removing what is already gone is an error, not a silent success, so callers that do not mind
    // have to look for notFound.
    auto missing = this->fs().removeItem(this->at("tree"));
    ASSERT_FALSE(missing.hasValue());
    EXPECT_EQ(missing.error().kind, ErrorKind::notFound);
}

TYPED_TEST(FileSystemContractTest, RenameReplacesTheTargetAndKeepsErrno) {
    writeRawFile(this->at("from"), "new");
    writeRawFile(this->at("to"), "old");
    ASSERT_TRUE(this->fs().rename(this->at("from"), this->at("to")).hasValue());
    EXPECT_EQ(readRawFile(this->at("to")), "new");
    EXPECT_FALSE(rawStatus(this->at("from")).exists);

    // The first rename used up "from", so this one fails with ENOENT; "to" is untouched and serves
    // as the source of the next case.
    auto missing = this->fs().rename(this->at("from"), this->at("to"));
    ASSERT_FALSE(missing.hasValue());
    EXPECT_EQ(missing.error().code, ENOENT);

    makeRawFolder(this->at("folder"));
    writeRawFile(this->at("folder/x"), "x");
    auto ontoFolder = this->fs().rename(this->at("to"), this->at("folder"));
    ASSERT_FALSE(ontoFolder.hasValue());
    // The plain errno of rename(2) for a file put onto a folder has to come through, not only a
    // general kind of error.
    EXPECT_EQ(ontoFolder.error().code, EISDIR);
}

TYPED_TEST(FileSystemContractTest, PutInPlaceRenamesOrMovesAndExaminesTheItemThere) {
    writeRawFile(this->at("first"), "first");
    setRawModified(this->at("first"), 1'111'111'111, 333);
    // The result has two layers: the outer one tells whether the item was put in place, the
    // optional inside it holds the status read there afterwards. Both are checked before the
    // status is used.
    auto placed =
        this->fs().putInPlace(this->at("first"), this->at("placed"), Placement::keepExisting);
    ASSERT_TRUE(placed.hasValue());
    ASSERT_TRUE(placed->has_value());
    // The status handed back must equal a separate look at the new path, not merely resemble it in
    // type and size.
    EXPECT_EQ(**placed, *this->fs().status(this->at("placed")));
    EXPECT_EQ((*placed)->type, EntryType::regularFile);
    EXPECT_EQ((*placed)->size, 5);
    EXPECT_EQ((*placed)->modifiedNanoseconds, 333);
    EXPECT_FALSE(rawStatus(this->at("first")).exists);

    // Kept: the target stays and so does the item.
    writeRawFile(this->at("second"), "second!");
    auto kept =
        this->fs().putInPlace(this->at("second"), this->at("placed"), Placement::keepExisting);
    ASSERT_FALSE(kept.hasValue());
    EXPECT_EQ(kept.error().kind, ErrorKind::alreadyExists);
    EXPECT_EQ(readRawFile(this->at("placed")), "first");
    EXPECT_EQ(readRawFile(this->at("second")), "second!");

    // Replaced in one step, and what is examined is the new item.
    auto replaced =
        this->fs().putInPlace(this->at("second"), this->at("placed"), Placement::replace);
    ASSERT_TRUE(replaced.hasValue());
    ASSERT_TRUE(replaced->has_value());
    // Seven is the length of "second!"; a status taken from the replaced file would give 5.
    EXPECT_EQ((*replaced)->size, 7);
    EXPECT_EQ(readRawFile(this->at("placed")), "second!");

    makeRawLink("placed", this->at("link"));
    // Nothing stands at "sub-link", so replace also works without a target. The status has to
    // describe the link itself and not the file it names.
    auto link = this->fs().putInPlace(this->at("link"), this->at("sub-link"), Placement::replace);
    ASSERT_TRUE(link.hasValue());
    ASSERT_TRUE(link->has_value());
    EXPECT_EQ((*link)->type, EntryType::symlink);

    // "second" was moved away above. A replacement without a source must fail before it harms the
    // target, whose content is checked last.
    auto missing =
        this->fs().putInPlace(this->at("second"), this->at("placed"), Placement::replace);
    ASSERT_FALSE(missing.hasValue());
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(readRawFile(this->at("placed")), "second!");
}

// Whether `folder` takes unnamed files (O_TMPFILE): then a confined view stages copies there
// without a name.
bool takesUnnamedFiles(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd == -1) {
        return false;
    }
    ::close(fd);
    return true;
}

TYPED_TEST(FileSystemContractTest, AStagedCopyAppearsOnlyOnceItIsPlaced) {
    makeRawFolder(this->at("folder"));
    writeRawFile(this->at("source"), "content", 0640);
    setRawModified(this->at("source"), 1'222'333'444, 555);
    writeRawFile(this->at("newer"), "newer content");
    makeRawLink("somewhere", this->at("link"));
    const std::string temporary = this->at("folder/.harborline-tmp-1");
    const bool unnamed = std::is_same_v<TypeParam, ConfinedSubject<BeneathResolution::automatic>> &&
                         takesUnnamedFiles(this->at("folder"));

    auto staged = this->fs().stageCopy(this->at("source"), temporary, {}, {});
    ASSERT_TRUE(staged.hasValue()) << staged.error().description;
    const std::vector<std::string> whileStaged = rawNames(this->at("folder"));
    EXPECT_TRUE(whileStaged.empty() ||
                whileStaged == std::vector<std::string>{".harborline-tmp-1"});
    if (unnamed) {
        EXPECT_TRUE(whileStaged.empty()) << "staged under a name where unnamed files work";
    }
    auto placed = (*staged)->place(this->at("folder/copy"), Placement::keepExisting);
    ASSERT_TRUE(placed.hasValue()) << placed.error().description;
    ASSERT_TRUE(placed->has_value());
    EXPECT_EQ(**placed, *this->fs().status(this->at("folder/copy")));
    EXPECT_EQ((*placed)->size, 7);
    EXPECT_EQ((*placed)->permissions, 0640u);
    EXPECT_EQ((*placed)->modifiedSeconds, 1'222'333'444);
    EXPECT_EQ((*placed)->modifiedNanoseconds, 555);
    EXPECT_EQ(readRawFile(this->at("folder/copy")), "content");
    EXPECT_EQ(rawNames(this->at("folder")), std::vector<std::string>{"copy"});
    (*staged)->discard();  // placed: nothing to discard
    EXPECT_EQ(readRawFile(this->at("folder/copy")), "content");

    // A taken name is kept, and the copy may still replace it, in one step.
    auto newer = this->fs().stageCopy(this->at("newer"), temporary, {}, {});
    ASSERT_TRUE(newer.hasValue());
    auto kept = (*newer)->place(this->at("folder/copy"), Placement::keepExisting);
    ASSERT_FALSE(kept.hasValue());
    EXPECT_EQ(kept.error().kind, ErrorKind::alreadyExists);
    EXPECT_EQ(readRawFile(this->at("folder/copy")), "content");
    auto replaced = (*newer)->place(this->at("folder/copy"), Placement::replace);
    ASSERT_TRUE(replaced.hasValue()) << replaced.error().description;
    EXPECT_EQ(readRawFile(this->at("folder/copy")), "newer content");
    EXPECT_EQ(rawNames(this->at("folder")), std::vector<std::string>{"copy"});

    // Discarded, or dropped unplaced: nothing stays.
    auto discarded = this->fs().stageCopy(this->at("source"), temporary, {}, {});
    ASSERT_TRUE(discarded.hasValue());
    (*discarded)->discard();
    { auto dropped = this->fs().stageCopy(this->at("source"), temporary, {}, {}); }
    EXPECT_EQ(rawNames(this->at("folder")), std::vector<std::string>{"copy"});

    // A link is staged as a link.
    auto link = this->fs().stageCopy(this->at("link"), temporary, {}, {});
    ASSERT_TRUE(link.hasValue());
    auto linkPlaced = (*link)->place(this->at("folder/link"), Placement::keepExisting);
    ASSERT_TRUE(linkPlaced.hasValue());
    EXPECT_EQ(rawLinkTarget(this->at("folder/link")), "somewhere");

    // A stop asked for before the call copies nothing; a missing source fails.
    std::stop_source stop;
    stop.request_stop();
    auto stopped = this->fs().stageCopy(this->at("source"), temporary, stop.get_token(), {});
    ASSERT_FALSE(stopped.hasValue());
    EXPECT_EQ(stopped.error().kind, ErrorKind::cancelled);
    auto missing = this->fs().stageCopy(this->at("missing"), temporary, {}, {});
    ASSERT_FALSE(missing.hasValue());
    EXPECT_EQ(sorted(rawNames(this->at("folder"))), (std::vector<std::string>{"copy", "link"}));
}

TYPED_TEST(FileSystemContractTest, WriteFileAtomicallyReplacesAndLeavesNoTemporaryFile) {
    // The umask belongs to the whole process. It is set to a known value so that the modes do not
    // depend on the environment, and put back before the final listing.
    const mode_t previous = ::umask(022);
    ASSERT_TRUE(this->fs().writeFileAtomically(this->at("settings"), "first").hasValue());
    EXPECT_EQ(readRawFile(this->at("settings")), "first");
    // Without a mode argument the file is readable and writable by its owner alone.
    EXPECT_EQ(rawStatus(this->at("settings")).permissions, 0600U);
    ASSERT_TRUE(this->fs().writeFileAtomically(this->at("settings"), "second", 0644).hasValue());
    EXPECT_EQ(readRawFile(this->at("settings")), "second");
    EXPECT_TRUE(this->fs().writeFileAtomically(this->at("empty"), "").hasValue());
    EXPECT_EQ(rawStatus(this->at("empty")).size, 0);
    // Linux commonly allows 255 bytes in a name. With 250 taken, a temporary name formed by adding
    // more than five bytes to this one would be refused.
    const std::string longName(250, 'n');
    EXPECT_TRUE(this->fs().writeFileAtomically(this->at(longName), "long").hasValue());
    const std::string large(200'000, 'l');
    // The pieces are joined in order with nothing between them, and the empty one adds nothing: 1
    // + 200,000 + 0 + 1 + 1 bytes. The views point into large, which has to outlive the call.
    const std::vector<std::string_view> pieces{"{", large, "", ",", "}"};
    ASSERT_TRUE(this->fs().writeFileAtomically(this->at("settings"), pieces).hasValue());
    EXPECT_EQ(readRawFile(this->at("settings")), "{" + large + ",}");
    ::umask(previous);
    EXPECT_EQ(rawNames(this->temp.path()),
              (std::vector<std::string>{"empty", longName, "settings"}));
}

TYPED_TEST(FileSystemContractTest, WriteFileAtomicallyRemovesTheTemporaryFileOnFailure) {
    makeRawFolder(this->at("folder"));
    makeRawFolder(this->at("folder/taken"));
    // The content makes the folder impossible to replace by renaming, so the write must fail and
    // then clear up after itself.
    writeRawFile(this->at("folder/taken/inside"), "x");
    auto written = this->fs().writeFileAtomically(this->at("folder/taken"), "bytes");
    ASSERT_FALSE(written.hasValue());
    EXPECT_EQ(rawNames(this->at("folder")), std::vector<std::string>{"taken"});

    // A missing parent is reported, not created, unlike the intermediates in createDirectory.
    auto noFolder = this->fs().writeFileAtomically(this->at("missing/file"), "bytes");
    ASSERT_FALSE(noFolder.hasValue());
    EXPECT_EQ(noFolder.error().kind, ErrorKind::notFound);
}

// Content made while it is written arrives whole and in order; a maker that fails midway leaves
// the old file as it was and no temporary file, and its error is the call's.
TYPED_TEST(FileSystemContractTest, WriteFileAtomicallyTakesContentAsItIsMade) {
    // Returns a maker that writes count pieces, each a number followed by 50,000 commas. With a
    // failure given it stops after piece count / 2: for 100 pieces, numbers 0 to 50 are written,
    // and then the error is returned.
    const auto produceNumbers = [](int count, std::optional<Error> failure) {
        return [count, failure](const FileSystem::ContentWriter& write) -> Result<void> {
            for (int i = 0; i < count; ++i) {
                const std::string piece = std::to_string(i) + std::string(50'000, ',');
                // An error from the writer ends the maker at once and is passed on unchanged.
                if (auto written = write(piece); !written) {
                    return written;
                }
                if (failure && i == count / 2) {
                    return fail(*failure);
                }
            }
            return success();
        };
    };
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        expected += std::to_string(i) + std::string(50'000, ',');
    }
    ASSERT_TRUE(
        this->fs().writeFileAtomically(this->at("made"), produceNumbers(100, {})).hasValue());
    EXPECT_EQ(readRawFile(this->at("made")), expected);
    // Only the bits for group and others are checked, and none may be set.
    EXPECT_EQ(rawStatus(this->at("made")).permissions & 077, 0U);

    const Error broken{ErrorKind::io, EIO, this->at("made"), "The maker broke down."};
    auto failed = this->fs().writeFileAtomically(this->at("made"), produceNumbers(100, broken));
    ASSERT_FALSE(failed.hasValue());
    EXPECT_EQ(failed.error().description, broken.description);
    EXPECT_EQ(readRawFile(this->at("made")), expected);
    EXPECT_EQ(rawNames(this->temp.path()), std::vector<std::string>{"made"});
}

TYPED_TEST(FileSystemContractTest, ReadingGivesAllBytesAndThenAnEmptyRead) {
    std::string content(300'000, 'a');
    for (std::size_t i = 0; i < content.size(); i += 3) {
        // Every third byte gets a value from 0 to 250, beginning with a zero byte, so a reader
        // that treats content as a C string would stop at once. The pattern repeats every 753
        // bytes and so does not line up with the 4096-byte buffer.
        content[i] = static_cast<char>(i % 251);
    }
    writeRawFile(this->at("file"), content);
    writeRawFile(this->at("empty"), "");

    auto whole = this->fs().readFile(this->at("file"));
    ASSERT_TRUE(whole.hasValue());
    EXPECT_EQ(*whole, content);

    for (const auto& [name, expected] :
         std::vector<std::pair<std::string, std::string>>{{"file", content}, {"empty", ""}}) {
        auto stream = this->fs().openForReading(this->at(name));
        ASSERT_TRUE(stream.hasValue()) << name;
        std::string read;
        std::vector<std::byte> buffer(4096);
        for (;;) {
            auto count = (*stream)->read(buffer);
            ASSERT_TRUE(count.hasValue());
            // A count of zero means the end and is not an error. A shorter read than the buffer is
            // allowed, so the loop goes on until zero; the empty file gives it on the first call.
            if (*count == 0) {
                break;
            }
            // Only the first *count bytes are new; the rest of the buffer may still hold bytes of
            // an earlier read.
            read.append(reinterpret_cast<const char*>(buffer.data()), *count);
        }
        EXPECT_EQ(read, expected) << name;
    }

    for (const std::string missing : {"missing", "missing/below"}) {
        EXPECT_FALSE(this->fs().readFile(this->at(missing)).hasValue()) << missing;
        EXPECT_FALSE(this->fs().openForReading(this->at(missing)).hasValue()) << missing;
    }
}

TYPED_TEST(FileSystemContractTest, CoordinatedReadingRunsTheAccessorOnce) {
    writeRawFile(this->at("file"), "x");
    int runs = 0;
    ASSERT_TRUE(this->fs().coordinateReading(this->at("file"), [&] { ++runs; }).hasValue());
    // Checked right after the call, so the accessor must have finished by the time
    // coordinateReading returns.
    EXPECT_EQ(runs, 1);
}

TYPED_TEST(FileSystemContractTest, VolumeServices) {
    const auto capacity = this->fs().availableCapacity(this->temp.path());
    ASSERT_TRUE(capacity.has_value());
    EXPECT_GT(*capacity, 0);
    // An unknown capacity is an empty optional, which keeps it apart from a full disk with zero
    // bytes left.
    EXPECT_FALSE(this->fs().availableCapacity(this->at("missing")).has_value());

    EXPECT_TRUE(this->fs().syncFileSystem(this->temp.path()).hasValue());
    EXPECT_FALSE(this->fs().syncFileSystem(this->at("missing")).hasValue());

    // Whatever the disk under the temporary folder, a view or a wrapper reaches the same one.
    ASSERT_TRUE(this->fs().createDirectory(this->at("folder")).hasValue());
    // The expected value comes from a separate, unconfined file system, since the temporary folder
    // may lie on any kind of disk.
    const bool remote = makeLinuxFileSystem()->isServedRemotely(this->temp.path());
    EXPECT_EQ(this->fs().isServedRemotely(this->temp.path()), remote);
    EXPECT_EQ(this->fs().isServedRemotely(this->at("folder")), remote);
    // This query has no way to report an error, so a missing path simply counts as not remote.
    EXPECT_FALSE(this->fs().isServedRemotely(this->at("missing")));
}

TYPED_TEST(FileSystemContractTest, LinksToFoldersAreFollowedOnlyAtAnUnconfinedRoot) {
    makeRawFolder(this->at("real"));
    writeRawFile(this->at("real/file"), "x");
    makeRawLink("real", this->at("link"));

    auto root = this->fs().openDirectory(this->at("link"));
    EXPECT_EQ(root.hasValue(), !this->confined());

    auto top = this->fs().openDirectory(this->temp.path());
    ASSERT_TRUE(top.hasValue());
    // Below an opened folder the rule is the same for all subjects: openChild does not follow a
    // link, even where openDirectory has just followed the same one.
    auto child = (*top)->openChild("link");
    ASSERT_FALSE(child.hasValue());
    EXPECT_EQ(child.error().kind, ErrorKind::notDirectory);
    auto realChild = (*top)->openChild("real");
    ASSERT_TRUE(realChild.hasValue());
    auto names = (*realChild)->list();
    ASSERT_TRUE(names.hasValue());
    EXPECT_EQ(*names, std::vector<std::string>{"file"});
}

// A tree deeper than PATH_MAX, built and removed through descriptors, is walked to the bottom.
TYPED_TEST(FileSystemContractTest, DeepTreesBeyondPathMaxAreWalkedThroughDirectories) {
    const std::string name(200, 'd');
    constexpr int kDepth = 30;  // 30 × 201 bytes: beyond PATH_MAX (4096)
    int fd = ::open(this->temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < kDepth; ++level) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        // Each level is opened relative to the one above, so no path passed to the system exceeds
        // a single name. The parent is closed before the result is checked, which keeps one
        // descriptor open at a time.
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    const int leaf = ::openat(fd, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(leaf, 0);
    ASSERT_EQ(::write(leaf, "abc", 3), 3);
    ::close(leaf);
    ::close(fd);

    auto directory = this->fs().openDirectory(this->temp.path());
    ASSERT_TRUE(directory.hasValue());
    std::unique_ptr<Directory> current = std::move(*directory);
    for (int level = 0; level < kDepth; ++level) {
        auto child = current->openChild(name);
        ASSERT_TRUE(child.hasValue()) << level << ": " << child.error().description;
        // Assigning destroys the parent Directory, so a child has to stay usable without the
        // object that opened it.
        current = std::move(*child);
    }
    auto names = current->list();
    ASSERT_TRUE(names.hasValue());
    EXPECT_EQ(*names, std::vector<std::string>{"leaf"});
    auto status = current->status("leaf");
    ASSERT_TRUE(status.hasValue());
    EXPECT_EQ(status->size, 3);

    // The path given is short, but what lies below it is some 6,000 bytes deep, so removal too has
    // to work through opened folders and not by joining full paths.
    ASSERT_TRUE(this->fs().removeItem(this->at(name)).hasValue());
    EXPECT_TRUE(rawNames(this->temp.path()).empty());
}

}  // namespace
}  // namespace harborline::platform
