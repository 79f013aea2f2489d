// Confined views (FileSystem::confinedTo): whoever else can write to the drive must not be able to
// redirect our writes by swapping a folder for a link. Each case swaps a folder below the root for
// a link to a folder outside it and checks that the change fails and that nothing outside changed.
// The general contract of a confined view is covered by file_system_contract_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

#include "platform/file_system.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/raw_files.h"
#include "tests/support/temporary_folder.h"

namespace harborline::platform {
namespace {

using harborline::testing::FaultyFileSystem;
using harborline::testing::makeRawFolder;
using harborline::testing::makeRawLink;
using harborline::testing::Operation;
using harborline::testing::PathMatch;
using harborline::testing::rawNames;
using harborline::testing::rawStatus;
using harborline::testing::readRawFile;
using harborline::testing::TemporaryFolder;
using harborline::testing::writeRawFile;

// The layout every case starts from: temp/drive is the root of the view, with the folder
// drive/pair/sub and the file drive/staged; temp/outside holds only "keep"; temp/source is a file.
class ConfinedFileSystemTest : public ::testing::TestWithParam<BeneathResolution> {
  protected:
    // Uses EXPECT and a guard because the ASSERT macros return from the enclosing function, which
    // a constructor does not allow. If confinedTo fails, the test is marked as failed and view
    // stays null.
    ConfinedFileSystemTest() {
        makeRawFolder(temp / "drive");
        makeRawFolder(temp / "drive/pair");
        makeRawFolder(temp / "drive/pair/sub");
        writeRawFile(temp / "drive/staged", "staged");
        makeRawFolder(temp / "outside");
        writeRawFile(temp / "outside/keep", "keep");
        writeRawFile(temp / "source", "source");
        auto confined = real->confinedTo(root);
        EXPECT_TRUE(confined.hasValue());
        if (confined) {
            view = std::move(*confined);
        }
    }

    // Replaces the folder `relative` below the root with a link to the outside folder.
    void swapForLink(const std::string& relative, bool absolute) {
        // The folder must be gone before the link can take its name; whatever was in it is lost,
        // so a case can't use the old contents afterwards.
        harborline::testing::removeTreeForcibly(root + "/" + relative);
        // A relative link is resolved from the folder that holds it, so it needs one "../" for
        // each name in `relative`. For "pair" the depth is 1 and "../outside" leads from
        // temp/drive to temp/outside; for "pair/sub" it is 2 and "../../outside" leads there from
        // temp/drive/pair.
        const auto depth = std::count(relative.begin(), relative.end(), '/') + 1;
        std::string up;
        for (long i = 0; i < depth; ++i) {
            up += "../";
        }
        makeRawLink(absolute ? temp / "outside" : up + "outside", root + "/" + relative);
    }

    // Checks the names as well as the content: the names reveal anything added or removed, the
    // content reveals an overwrite of "keep" that would leave the listing as it was.
    void expectOutsideUntouched() const {
        EXPECT_EQ(rawNames(temp / "outside"), std::vector<std::string>{"keep"});
        EXPECT_EQ(readRawFile(temp / "outside/keep"), "keep");
    }

    // The order of these members matters: root is derived from temp, and view is made from real.
    // Destruction runs in reverse, so the view goes before the file system it came from, and the
    // folder goes last.
    TemporaryFolder temp;
    std::string root = temp / "drive";
    std::unique_ptr<FileSystem> real = makeLinuxFileSystem(GetParam());
    std::unique_ptr<FileSystem> view;
};

// Runs each case twice, once with the automatic way of resolving paths below the root and once
// with the walk by component, so both must give the same refusals and the same error codes.
INSTANTIATE_TEST_SUITE_P(Resolutions, ConfinedFileSystemTest,
                         ::testing::Values(BeneathResolution::automatic,
                                           BeneathResolution::componentWalk),
                         [](const auto& param) {
                             return param.param == BeneathResolution::automatic ? "Automatic"
                                                                                : "ComponentWalk";
                         });

// One kind of change, kept as data so that it can be tried through every kind of link. The name
// labels failures and also picks out the case that is repeated on the unconfined file system.
struct Change {
    std::string name;
    // Acts inside `folder` (a path below the root that leads through the link); true on success.
    std::function<bool(FileSystem&, const std::string& folder, const std::string& temp)> act;
};

std::vector<Change> changes() {
    auto ok = [](const auto& result) { return result.hasValue(); };
    return {
        {"copyItem",
         [=](FileSystem& fs, const std::string& f, const std::string& t) {
             return ok(fs.copyItem(t + "/source", f + "/copied"));
         }},
        {"copyItemOfALink",
         [=](FileSystem& fs, const std::string& f, const std::string& t) {
             makeRawLink("target", t + "/a-link");
             return ok(fs.copyItem(t + "/a-link", f + "/copied"));
         }},
        {"createDirectory",
         [=](FileSystem& fs, const std::string& f, const std::string&) {
             return ok(fs.createDirectory(f + "/new/deeper"));
         }},
        {"createDirectoryOfOneName",
         [=](FileSystem& fs, const std::string& f, const std::string&) {
             return ok(fs.createDirectory(f + "/new"));
         }},
        {"moveItem",
         [=](FileSystem& fs, const std::string& f, const std::string& t) {
             return ok(fs.moveItem(t + "/drive/staged", f + "/moved"));
         }},
        {"rename",
         [=](FileSystem& fs, const std::string& f, const std::string& t) {
             return ok(fs.rename(t + "/drive/staged", f + "/keep"));
         }},
        {"putInPlace",
         [=](FileSystem& fs, const std::string& f, const std::string& t) {
             return ok(fs.putInPlace(t + "/drive/staged", f + "/placed", Placement::keepExisting));
         }},
        {"putInPlaceReplacing",
         [=](FileSystem& fs, const std::string& f, const std::string& t) {
             return ok(fs.putInPlace(t + "/drive/staged", f + "/keep", Placement::replace));
         }},
        {"stageCopy",
         [=](FileSystem& fs, const std::string& f, const std::string& t) {
             auto staged = fs.stageCopy(t + "/source", f + "/.harborline-tmp-1", {}, {});
             return staged && (*staged)->place(f + "/placed", Placement::keepExisting);
         }},
        {"placeStagedCopy",
         [=](FileSystem& fs, const std::string& f, const std::string& t) {
             auto staged = fs.stageCopy(t + "/source", t + "/drive/.harborline-tmp-1", {}, {});
             return staged && (*staged)->place(f + "/placed", Placement::keepExisting);
         }},
        {"placeStagedCopyReplacing",
         [=](FileSystem& fs, const std::string& f, const std::string& t) {
             auto staged = fs.stageCopy(t + "/source", t + "/drive/.harborline-tmp-1", {}, {});
             return staged && (*staged)->place(f + "/keep", Placement::replace);
         }},
        {"writeFileAtomically",
         [=](FileSystem& fs, const std::string& f, const std::string&) {
             return ok(fs.writeFileAtomically(f + "/manifest.json", "{}"));
         }},
        {"replaceByWriteFileAtomically",
         [=](FileSystem& fs, const std::string& f, const std::string&) {
             return ok(fs.writeFileAtomically(f + "/keep", "replaced"));
         }},
        {"removeItem", [=](FileSystem& fs, const std::string& f,
                           const std::string&) { return ok(fs.removeItem(f + "/keep")); }},
        {"moveOut",
         [=](FileSystem& fs, const std::string& f, const std::string& t) {
             return ok(fs.moveItem(f + "/keep", t + "/drive/taken"));
         }},
    };
}

// Tries 12 changes through 4 links, 48 combinations for each way of resolving, and expects every
// one to fail without a trace in the outside folder.
TEST_P(ConfinedFileSystemTest, AFolderSwappedForALinkStopsEveryChange) {
    struct LinkCase {
        std::string swapped;  // folder below the root that becomes a link
        std::string through;  // folder below the root the change acts in
        bool absolute;
    };
    const std::vector<LinkCase> links = {
        {"pair", "pair", true},
        {"pair", "pair", false},
        {"pair/sub", "pair/sub", true},
        {"pair", "pair/sub", true},  // the link is not the last folder on the way
    };
    for (const auto& link : links) {
        for (const auto& change : changes()) {
            SCOPED_TRACE(change.name + " through " + link.through + " (" + link.swapped +
                         (link.absolute ? " absolute)" : " relative)"));
            // Each combination gets its own tree, since a swap destroys a folder and some changes
            // leave files in temp. The fixture's own tree is not used here; only its real file
            // system is.
            TemporaryFolder fresh;
            makeRawFolder(fresh / "drive");
            makeRawFolder(fresh / "drive/pair");
            makeRawFolder(fresh / "drive/pair/sub");
            writeRawFile(fresh / "drive/staged", "staged");
            makeRawFolder(fresh / "outside");
            writeRawFile(fresh / "outside/keep", "keep");
            writeRawFile(fresh / "source", "source");
            // The view is opened while "pair" is still a real folder, and the swap comes
            // afterwards. This is the order that matters: a check made only when the view is
            // opened would miss it.
            auto confined = real->confinedTo(fresh / "drive");
            ASSERT_TRUE(confined.hasValue());

            const auto depth = std::count(link.swapped.begin(), link.swapped.end(), '/') + 1;
            std::string up;
            for (long i = 0; i < depth; ++i) {
                up += "../";
            }
            // Removes the real folder so that the link can take its name. In the one relative case
            // `swapped` is "pair", so the link reads "../outside", seen from fresh/drive.
            harborline::testing::removeTreeForcibly(fresh / ("drive/" + link.swapped));
            makeRawLink(link.absolute ? fresh / "outside" : up + "outside",
                        fresh / ("drive/" + link.swapped));
            if (link.through != link.swapped) {
                // Seen from outside, the folder the change acts in must exist behind the link.
                makeRawFolder(fresh / "outside/sub");
            }

            // Passes the path as a caller would who still believes the folder is real; nothing in
            // the call hints at the link.
            EXPECT_FALSE(change.act(**confined, fresh / ("drive/" + link.through), fresh.path()));
            std::vector<std::string> expected{"keep"};
            if (link.through != link.swapped) {
                // "sub" was put there by the test itself, so it belongs in the listing, but it
                // must still be empty.
                expected.push_back("sub");
                EXPECT_TRUE(rawNames(fresh / "outside/sub").empty());
            }
            EXPECT_EQ(rawNames(fresh / "outside"), expected);
            EXPECT_EQ(readRawFile(fresh / "outside/keep"), "keep");
            // The unconfined file system does follow the link: the case is a real attack.
            if (change.name == "createDirectory") {
                // Has to come after the checks above, because it really creates new/deeper in the
                // outside folder and they would report that as a change.
                EXPECT_TRUE(change.act(*real, fresh / ("drive/" + link.through), fresh.path()));
            }
        }
    }
}

// The link now leads to a folder that does contain "keep", so these reads would succeed if it were
// followed; failing can't be put down to a missing file.
TEST_P(ConfinedFileSystemTest, ReadsBelowTheRootDoNotFollowLinksEither) {
    swapForLink("pair", true);
    const std::string through = root + "/pair";
    EXPECT_FALSE(view->status(through + "/keep").hasValue());
    EXPECT_FALSE(view->exists(through + "/keep"));
    EXPECT_FALSE(view->readFile(through + "/keep").hasValue());
    EXPECT_FALSE(view->openForReading(through + "/keep").hasValue());
    EXPECT_FALSE(view->listDirectory(through).hasValue());
    EXPECT_FALSE(view->openDirectory(through).hasValue());
    // Asking about the link itself is allowed and answers "symlink". Only going through it is
    // refused, which lets a caller find out what stands in the folder's place.
    auto status = view->status(through);
    ASSERT_TRUE(status.hasValue());
    EXPECT_EQ(status->type, EntryType::symlink);

    auto refused = view->status(through + "/keep");
    // ELOOP is the code for a link met on the way, and it has to be the same for both ways of
    // resolving; a caller can thus tell this refusal from a missing file.
    EXPECT_EQ(refused.error().code, ELOOP);
    EXPECT_NE(refused.error().description.find("symbolic link"), std::string::npos);
}

TEST_P(ConfinedFileSystemTest, ChangesOutsideTheRootAreRefusedAndReadsAllowed) {
    // Holds the calls that name a place outside the root, or the root itself, as their target. A
    // move or rename is refused even if only its source is outside, since it would remove that
    // source. The ".." paths begin below the root but end beside it: root/pair/../../escaped is
    // temp/escaped. "drive-sibling" begins with the same letters as the root without being below
    // it, so a plain comparison of text prefixes would let it pass.
    const std::vector<std::pair<std::string, std::function<Result<void>()>>> refusals = {
        {"createDirectory", [&] { return view->createDirectory(temp / "elsewhere"); }},
        {"writeFileAtomically", [&] { return view->writeFileAtomically(temp / "new", "x"); }},
        {"copyItem", [&] { return view->copyItem(root + "/staged", temp / "copied"); }},
        {"moveItem", [&] { return view->moveItem(root + "/staged", temp / "moved"); }},
        {"moveItemIn", [&] { return view->moveItem(temp / "source", root + "/moved"); }},
        {"rename", [&] { return view->rename(temp / "source", root + "/renamed"); }},
        {"removeItem", [&] { return view->removeItem(temp / "outside/keep"); }},
        {"removeRoot", [&] { return view->removeItem(root); }},
        {"renameRoot", [&] { return view->rename(root, temp / "gone"); }},
        {"dotDot", [&] { return view->createDirectory(root + "/pair/../../escaped"); }},
        {"dotDotWrite", [&] { return view->writeFileAtomically(root + "/../escaped", "x"); }},
        {"prefixSibling", [&] { return view->createDirectory(root + "-sibling"); }},
    };
    for (const auto& [name, act] : refusals) {
        auto result = act();
        ASSERT_FALSE(result.hasValue()) << name;
        EXPECT_EQ(result.error().kind, ErrorKind::permissionDenied) << name;
        // Code 0 sets this refusal apart from a failed system call, which brings its errno along,
        // as ELOOP does in the link cases.
        EXPECT_EQ(result.error().code, 0) << name;
        EXPECT_FALSE(result.error().description.empty()) << name;
    }
    // Exact listings show that none of the refused calls left anything behind, neither beside the
    // root nor in it, and that "staged" and "source" were not moved away.
    EXPECT_EQ(rawNames(temp.path()), (std::vector<std::string>{"drive", "outside", "source"}));
    EXPECT_EQ(rawNames(root), (std::vector<std::string>{"pair", "staged"}));
    expectOutsideUntouched();

    EXPECT_EQ(view->readFile(temp / "source").valueOr(""), "source");
    EXPECT_TRUE(view->status(temp / "outside").hasValue());
    // Copying only reads its source, so the source may lie outside as long as the destination is
    // below the root; moving the same file in was refused above.
    ASSERT_TRUE(view->copyItem(temp / "source", root + "/pair/copied").hasValue());
    EXPECT_EQ(readRawFile(root + "/pair/copied"), "source");
    // Creating a folder that is already there counts as success, and this holds for the root too,
    // although removing or renaming it is refused.
    EXPECT_TRUE(view->createDirectory(root).hasValue());
}

TEST_P(ConfinedFileSystemTest, AFinalLinkIsReplacedOrRemovedNeverFollowed) {
    makeRawLink(temp / "outside/keep", root + "/pair/link");
    auto copied = view->copyItem(temp / "source", root + "/pair/link");
    // copyItem does not replace what is at its destination, and a link counts as being there,
    // whatever it points to.
    ASSERT_FALSE(copied.hasValue());
    EXPECT_EQ(copied.error().kind, ErrorKind::alreadyExists);
    EXPECT_FALSE(view->readFile(root + "/pair/link").hasValue());
    // The atomic write puts a regular file in place of the link. Had it gone through the link,
    // outside/keep would now read "replaced" and the last check would fail.
    ASSERT_TRUE(view->writeFileAtomically(root + "/pair/link", "replaced").hasValue());
    EXPECT_FALSE(rawStatus(root + "/pair/link").isLink);
    makeRawLink(temp / "outside", root + "/pair/folder-link");
    // For a real folder this call would succeed; a link to a folder must not pass for one, or
    // later writes would end up outside.
    EXPECT_FALSE(view->createDirectory(root + "/pair/folder-link").hasValue());
    // Removes just the link; the folder behind it keeps its "keep".
    ASSERT_TRUE(view->removeItem(root + "/pair/folder-link").hasValue());
    expectOutsideUntouched();
}

TEST_P(ConfinedFileSystemTest, ASwapBetweenScanAndCopyMakesTheCopyFail) {
    // The view is taken from the wrapper and not from the real file system, because the hook below
    // has to fire on calls made through the view.
    FaultyFileSystem faulty(*real);
    auto confined = faulty.confinedTo(root);
    ASSERT_TRUE(confined.hasValue());
    // Refers to the object owned by `confined`, which therefore has to live until the end of the
    // test.
    FileSystem& fs = **confined;
    const std::string target = root + "/pair/sub/file";
    // Places the swap at the worst moment: after the scan has seen a real folder and right before
    // the copy acts on that knowledge.
    faulty.runBefore(Operation::copyItem, PathMatch::exactly(target),
                     [&] { swapForLink("pair", true); });

    auto scanned = fs.listDirectory(root + "/pair/sub");
    ASSERT_TRUE(scanned.hasValue());
    EXPECT_TRUE(scanned->empty());
    auto copied = fs.copyItem(temp / "source", target);
    ASSERT_FALSE(copied.hasValue());
    // ELOOP shows that the copy resolves the path anew and meets the link, instead of relying on
    // what the listing found a moment earlier.
    EXPECT_EQ(copied.error().code, ELOOP);
    expectOutsideUntouched();
}

TEST_P(ConfinedFileSystemTest, AViewOfAViewStaysConfined) {
    // The inner view has the narrower root: "staged" is below the outer root but not below "pair",
    // so the inner view must refuse a write that the outer one would not refuse for its path.
    auto inner = view->confinedTo(root + "/pair");
    ASSERT_TRUE(inner.hasValue());
    EXPECT_TRUE((*inner)->writeFileAtomically(root + "/pair/sub/x", "x").hasValue());
    EXPECT_FALSE((*inner)->writeFileAtomically(root + "/staged", "x").hasValue());
    swapForLink("pair", true);
    // A link can't become the root of a new view either; otherwise a view opened after the swap
    // would be rooted in the outside folder.
    EXPECT_FALSE(view->confinedTo(root + "/pair").hasValue());
    expectOutsideUntouched();
}

// A root moved away while the view holds it open (as a lazily unmounted drive is) takes no more
// changes: they would land where nobody can reach them. Reads and the flush say so too.
TEST_P(ConfinedFileSystemTest, ARootNoLongerAtItsPathTakesNoChange) {
    // Renamed with the plain system call, past the view, so that the view learns of it only by
    // looking at its path again.
    ASSERT_EQ(::rename(root.c_str(), (temp / "moved").c_str()), 0);
    makeRawFolder(root);  // an empty folder in its place, as a mount point left behind
    // The error is notFound although a folder does exist at the path: it is no longer the one the
    // view was opened on.
    EXPECT_EQ(view->writeFileAtomically(root + "/pair/manifest.json", "{}").error().kind,
              ErrorKind::notFound);
    EXPECT_EQ(view->createDirectory(root + "/pair/new").error().kind, ErrorKind::notFound);
    EXPECT_EQ(view->copyItem(temp / "source", root + "/pair/copied").error().kind,
              ErrorKind::notFound);
    EXPECT_EQ(view->moveItem(root + "/staged", root + "/pair/staged").error().kind,
              ErrorKind::notFound);
    EXPECT_FALSE(view->syncFileSystem(root).hasValue());
    // Neither folder may have changed: the moved one still has its two entries, and the empty one
    // in its place has received nothing.
    EXPECT_EQ(rawNames(temp / "moved"), (std::vector<std::string>{"pair", "staged"}));
    EXPECT_EQ(rawNames(temp / "moved/pair"), std::vector<std::string>{"sub"});
    EXPECT_EQ(rawNames(root), std::vector<std::string>{});

    // A removal writes nothing: it still acts in the folder held open, not in the one at the path.
    writeRawFile(root + "/staged", "in the empty folder");
    // Both folders now hold a "staged". The listings below show which one went: the moved folder
    // keeps only "pair", while the file just written at the old path survives.
    EXPECT_TRUE(view->removeItem(root + "/staged").hasValue());
    EXPECT_EQ(rawNames(temp / "moved"), std::vector<std::string>{"pair"});
    EXPECT_EQ(rawNames(root), std::vector<std::string>{"staged"});
}

}  // namespace
}  // namespace harborline::platform
