/*
 * Checks the desktop entry that makes a Linux session start the program at login. The fixture runs
 * XdgAutostart on a temporary folder through a file system that can be told to fail, while the
 * plain file system beneath it prepares and reads back what is on disk. The AutostartEntryTest
 * cases call the free functions directly: parsing an entry's on/off state, quoting the Exec
 * argument and refusing unusable paths. The last test joins these parts through makeXdgAutostart
 * and the process environment.
 */
#include "app/xdg_autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "app/app_folders.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temporary_folder.h"

namespace harborline::app {
namespace {

// Contains nothing that needs quoting, so it appears unchanged after "Exec=" in the expected
// texts. The tests only compare this path as text.
constexpr char kProgram[] = "/opt/harborline/bin/harborline";

class XdgAutostartTest : public ::testing::Test {
  protected:
    testing::TemporaryFolder temporary;
    std::unique_ptr<platform::FileSystem> real = platform::makeLinuxFileSystem();
    // Wraps the real file system, which must therefore be declared first. Failures set here hit
    // only the code under test; helpers that go through real still see the true state of the disk.
    testing::FaultyFileSystem fileSystem{*real};
    // As if XDG_CONFIG_HOME pointed into the temporary folder.
    std::string folder = autostartFolder(temporary / "config", "/home/nobody");
    XdgAutostart autostart{fileSystem, folder, kProgram};

    // A missing or unreadable entry comes back as an empty string, so a test that needs the file
    // to be there has to check that separately.
    std::string entry() { return real->readFile(autostart.entryPath()).valueOr(std::string()); }
    // Makes the folder first, since before the first registration it does not exist. An ASSERT
    // that fails in here leaves only this helper, not the calling test.
    void writeEntry(const std::string& text) {
        ASSERT_TRUE(real->createDirectory(folder));
        ASSERT_TRUE(real->writeFileAtomically(autostart.entryPath(), text));
    }
};

TEST_F(XdgAutostartTest, RegisterWritesAnEntryThatStartsTheProgramAndUnregisterRemovesIt) {
    EXPECT_EQ(autostart.entryPath(), temporary / "config/autostart/harborline.desktop");
    EXPECT_FALSE(autostart.isEnabled());

    ASSERT_TRUE(autostart.registerItem());
    EXPECT_TRUE(autostart.isEnabled());
    const std::string text = entry();
    // Searching backwards from position 0 can match only at the very start, so this requires the
    // group header to be the first line.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    // The newlines on both sides make this a match of the whole line, not of a part of a longer
    // one.
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nName=Harborline\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=/opt/harborline/bin/harborline --autostart\n"), std::string::npos)
        << text;
    // Written through a temporary file that is gone afterwards; readable like any entry.
    EXPECT_EQ(real->listDirectory(folder).valueOr(std::vector<std::string>{}),
              std::vector<std::string>{"harborline.desktop"});
    struct stat info {};
    ASSERT_EQ(::stat(autostart.entryPath().c_str(), &info), 0);
    // The owner needs both read and write (0600); the next check requires that neither group nor
    // others have write (0022).
    EXPECT_EQ(info.st_mode & 0600, 0600u);
    EXPECT_EQ(info.st_mode & 0022, 0u) << "no one else may change what runs at login";

    ASSERT_TRUE(autostart.registerItem());  // again: the same entry, still enabled
    EXPECT_EQ(entry(), text);

    ASSERT_TRUE(autostart.unregisterItem());
    EXPECT_FALSE(real->exists(autostart.entryPath()));
    EXPECT_FALSE(autostart.isEnabled());
    EXPECT_TRUE(autostart.unregisterItem()) << "no entry is success";
}

TEST_F(XdgAutostartTest, RegisterReplacesAnEntryTheUserSwitchedOff) {
    writeEntry("[Desktop Entry]\nType=Application\nExec=/old/harborline\nHidden=true\n");
    EXPECT_FALSE(autostart.isEnabled());

    ASSERT_TRUE(autostart.registerItem());
    EXPECT_TRUE(autostart.isEnabled());
    // The old entry is replaced as a whole, not merged: neither its Hidden key nor its program
    // path survives.
    EXPECT_EQ(entry().find("Hidden"), std::string::npos);
    EXPECT_EQ(entry().find("/old/"), std::string::npos);
}

TEST_F(XdgAutostartTest, RefreshRewritesAnEnabledEntryOfAnEarlierReleaseOnly) {
    EXPECT_TRUE(autostart.refreshItem());
    EXPECT_FALSE(real->exists(autostart.entryPath())) << "no entry: none is made";

    // Two conditions decide the outcome together: the entry must still be enabled, and its content
    // must be out of date. The switched-off cases also name an old program, yet must stay as they
    // are.
    const struct {
        const char* name;
        std::string text;
        bool rewritten;
    } cases[] = {
        {"an earlier release's entry, without the login argument",
         "[Desktop "
         "Entry]\nType=Application\nName=Harborline\nExec=/opt/harborline/bin/harborline\n",
         true},
        {"an entry naming a program since moved",
         "[Desktop Entry]\nType=Application\nExec=/old/harborline --autostart\n", true},
        {"switched off by the user",
         "[Desktop Entry]\nType=Application\nExec=/old/harborline\nHidden=true\n", false},
        {"switched off in the session's settings",
         "[Desktop Entry]\nExec=/old/harborline\nX-GNOME-Autostart-enabled=false\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeEntry(c.text);
        ASSERT_TRUE(autostart.refreshItem());
        if (c.rewritten) {
            EXPECT_NE(entry().find("\nExec=/opt/harborline/bin/harborline --autostart\n"),
                      std::string::npos)
                << entry();
            EXPECT_TRUE(autostart.isEnabled());
        } else {
            // Compares the full text, so even the outdated program path has to be left alone in an
            // entry that is switched off.
            EXPECT_EQ(entry(), c.text);
        }
    }

    ASSERT_TRUE(autostart.registerItem());
    const std::string current = entry();
    // From here a write to the entry would fail with EACCES. The refresh below can succeed only by
    // noticing that the entry is current and not writing at all.
    fileSystem.failOn(testing::Operation::writeFileAtomically,
                      testing::PathMatch::exactly(autostart.entryPath()), EACCES);
    EXPECT_TRUE(autostart.refreshItem()) << "an entry already up to date is not written";
    EXPECT_EQ(entry(), current);
}

TEST_F(XdgAutostartTest, FailedWriteIsReportedAndKeepsTheOldEntry) {
    const std::string old = "[Desktop Entry]\nExec=/old/harborline\nHidden=true\n";
    writeEntry(old);
    // Only the write to the entry's own path fails. Making the folder still works, so the error
    // comes from the writing step.
    fileSystem.failOn(testing::Operation::writeFileAtomically,
                      testing::PathMatch::exactly(autostart.entryPath()), ENOSPC);

    const auto registered = autostart.registerItem();
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().kind, ErrorKind::noSpace);
    EXPECT_FALSE(registered.error().description.empty());
    EXPECT_EQ(entry(), old);
    // Still off because the surviving old entry says Hidden=true; a half-done registration would
    // show up here.
    EXPECT_FALSE(autostart.isEnabled());
}

TEST_F(XdgAutostartTest, AutostartFolderThatCannotBeMadeFailsRegistering) {
    ASSERT_TRUE(real->createDirectory(temporary / "config"));
    // A regular file now occupies the path of the autostart folder, so the folder cannot be
    // created although its parent exists.
    ASSERT_TRUE(real->writeFileAtomically(folder, "a file where the folder belongs"));

    const auto registered = autostart.registerItem();
    ASSERT_FALSE(registered);
    EXPECT_FALSE(registered.error().description.empty());
    EXPECT_FALSE(autostart.isEnabled());
}

TEST_F(XdgAutostartTest, UnregisterFailuresAreReportedAndLoseNothing) {
    // Puts a folder with something inside at the entry's own path. Unregistering must refuse it
    // and not delete the tree.
    ASSERT_TRUE(real->createDirectory(autostart.entryPath() + "/inside"));
    const auto onFolder = autostart.unregisterItem();
    ASSERT_FALSE(onFolder);
    EXPECT_EQ(onFolder.error().kind, ErrorKind::isDirectory);
    EXPECT_TRUE(real->exists(autostart.entryPath() + "/inside"));
    // Clears the path so that registering can write a proper file there for the second half of the
    // test.
    ASSERT_TRUE(real->removeItem(autostart.entryPath()));

    ASSERT_TRUE(autostart.registerItem());
    fileSystem.failOn(testing::Operation::removeItem,
                      testing::PathMatch::exactly(autostart.entryPath()), EACCES);
    const auto refused = autostart.unregisterItem();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::permissionDenied);
    // The refused removal leaves the entry in place, so the state reported must still be enabled.
    EXPECT_TRUE(autostart.isEnabled());
}

TEST_F(XdgAutostartTest, UnreadableEntryIsNotEnabled) {
    ASSERT_TRUE(autostart.registerItem());
    // The entry on disk is valid and enabled; only reading it fails. An entry whose state cannot
    // be determined counts as not enabled.
    fileSystem.failOn(testing::Operation::readFile,
                      testing::PathMatch::exactly(autostart.entryPath()), EACCES);
    EXPECT_FALSE(autostart.isEnabled());
}

// The cases fix these rules: a key counts only inside [Desktop Entry], wherever that group stands;
// spaces around "=" and a carriage return at the line end are ignored; a commented line or a
// longer key name does not count; and a text without the group is not enabled.
TEST(AutostartEntryTest, SessionStartsOnlyEntriesThatAreNotSwitchedOff) {
    struct Case {
        const char* text;
        bool enabled;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nExec=harborline\n", true},
        {"[Desktop Entry]\nExec=harborline\nHidden=false\n", true},
        {"[Desktop Entry]\nExec=harborline\nHidden=true\n", false},
        {"[Desktop Entry]\nHidden = true\n", false},
        {"[Desktop Entry]\r\nHidden=true\r\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
        {"[Desktop Entry]\nHidden=true\nHidden=false\n", true},  // the last value counts
        {"[Desktop Entry]\n# Hidden=true\n", true},
        {"[Desktop Entry]\nHiddenX=true\n", true},
        {"[Desktop Entry]\nHidden=True\n", true},  // booleans are lower case
        // Keys of other groups are not the entry's.
        {"[Desktop Entry]\nExec=harborline\n[Desktop Action quit]\nHidden=true\n", true},
        {"[Other]\nHidden=true\n[Desktop Entry]\nExec=harborline\n", true},
        // Not an entry at all.
        {"", false},
        {"Exec=harborline\n", false},
        {"[Desktop Action quit]\nExec=harborline\n", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isAutostartEntryEnabled(c.text), c.enabled) << c.text;
    }
}

// Two layers of escaping apply in turn. For /a$b/h the quoting gives "/a\$b/h", and the escaping
// of the value then doubles the backslash: "/a\\$b/h". A single backslash in the path thus becomes
// two, then four. A percent sign is doubled but brings no quotes by itself; in "/100% off/h" it is
// the space that does. Letters outside ASCII need neither.
TEST(AutostartEntryTest, ExecArgumentIsQuotedAndEscapedAsTheDesktopReadsIt) {
    struct Case {
        const char* path;
        const char* argument;
    };
    const Case cases[] = {
        {"/usr/bin/harborline", "/usr/bin/harborline"},
        {"/opt/Harbor-line_1.0/h+l=x", "/opt/Harbor-line_1.0/h+l=x"},
        {"/home/ann/Mes Apps/harborline", "\"/home/ann/Mes Apps/harborline\""},
        {"/home/ann/Über/harborline", "/home/ann/Über/harborline"},
        // A dollar sign, a backtick and a quote get a backslash inside the quotes, and that
        // backslash is escaped once more as the value's own escape.
        {"/a$b/h", "\"/a\\\\$b/h\""},
        {"/a`b/h", "\"/a\\\\`b/h\""},
        {"/a\"b/h", "\"/a\\\\\"b/h\""},
        {"/a\\b/h", "\"/a\\\\\\\\b/h\""},  // a literal backslash is four
        {"/a'b/h", "\"/a'b/h\""},
        {"/a~b/h", "\"/a~b/h\""},
        {"/a;b|c&d/h", "\"/a;b|c&d/h\""},
        {"/a(1)/h", "\"/a(1)/h\""},
        {"/a\tb/h", "\"/a\\tb/h\""},
        {"/a\nb/h", "\"/a\\nb/h\""},
        {"/100%/h", "/100%%/h"},  // not a field code
        {"/100% off/h", "\"/100%% off/h\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(execArgument(c.path), c.argument) << c.path;
    }
}

TEST(AutostartEntryTest, PathsAnEntryCannotHoldAreRefused) {
    // The refused paths are an empty one, two relative ones, two with the control characters 0x01
    // and 0x7F, and one with the byte 0xFF, which never occurs in UTF-8. The letter z ends each
    // hex escape; a hex digit such as b would be read as part of it.
    for (const std::string& path :
         {std::string(), std::string("harborline"), std::string("bin/harborline"),
          std::string("/a\x01z/harborline"), std::string("/a\x7Fz/harborline"),
          std::string("/a\xFFz/h")}) {
        const auto entry = autostartEntry(path);
        ASSERT_FALSE(entry) << path;
        EXPECT_FALSE(entry.error().description.empty());
    }
    // The counterpart to the refusals: a path with a space is accepted, and the argument is quoted
    // while --autostart stays outside the quotes.
    const auto entry = autostartEntry("/home/ann/Mes Apps/harborline");
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->find("\nExec=\"/home/ann/Mes Apps/harborline\" --autostart\n"),
              std::string::npos);
    EXPECT_TRUE(isAutostartEntryEnabled(*entry));
}

TEST(AutostartEntryTest, RunningExecutableIsThisTestProgram) {
    const auto path = runningExecutablePath();
    ASSERT_TRUE(path) << path.error().description;
    ASSERT_FALSE(path->empty());
    EXPECT_EQ(path->front(), '/');
    // Ties the test to the name of the test binary; renaming that build target means changing this
    // line.
    EXPECT_TRUE(path->ends_with("/app_tests")) << *path;
    struct stat info {};
    ASSERT_EQ(::stat(path->c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR));
}

TEST(AutostartEntryTest, SessionLoginItemFollowsXdgConfigHomeAndStartsThisProgram) {
    testing::TemporaryFolder temporary;
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string because the setenv call below may invalidate the pointer that getenv
    // returned.
    const std::optional<std::string> saved =
        previous ? std::optional<std::string>(previous) : std::nullopt;
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", (temporary / "config").c_str(), 1), 0);
    const auto fileSystem = platform::makeLinuxFileSystem();
    const auto autostart = makeXdgAutostart(*fileSystem);
    // Put back as soon as the object exists and before the next assertion, so a failing check
    // cannot leave the changed variable to later tests. A variable that was unset is unset again,
    // not set to empty. The checks below also show that the object keeps the path it was made
    // with.
    if (saved) {
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }

    EXPECT_EQ(autostart->entryPath(), temporary / "config/autostart/harborline.desktop");
    ASSERT_TRUE(autostart->registerItem());
    EXPECT_TRUE(autostart->isEnabled());
    const std::string text = fileSystem->readFile(autostart->entryPath()).valueOr(std::string());
    const auto program = runningExecutablePath();
    ASSERT_TRUE(program);
    // The test program's path depends on where it was built and may need quoting, so the expected
    // line is put together with execArgument.
    EXPECT_NE(text.find("\nExec=" + execArgument(*program) + " --autostart\n"), std::string::npos)
        << text;
}

}  // namespace
}  // namespace harborline::app
