/*
 * Works real modal dialogs from the inside. chooseFolders and showAlert return only when their
 * dialog has closed, so each such test sets up a ModalDriver first; its timer fires in the
 * dialog's own event loop and runs a callback that reads the widgets and presses a button. What
 * the callback saw is kept in variables of the test and checked after the call returns. Folders
 * are picked either by clicking them or by typing a name. The last test opens no dialog and checks
 * folderOfDrives on plain lists.
 */
#include "ui/qt_dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <functional>

#include "platform/file_system.h"
#include "tests/support/temporary_folder.h"

namespace harborline::ui {
namespace {

// Limits the life of a dialog and also the wait for one folder to appear in the list.
constexpr int kWaitMilliseconds = 10000;

// Runs `act` on the application's modal dialog as soon as one is shown. When none shows up in
// time, or `act` leaves it open, every window is closed so that the test fails instead of
// hanging in the dialog.
class ModalDriver {
  public:
    // Must be constructed before the call that opens the dialog, because that call does not return
    // while the dialog is open. The timers only tick once an event loop runs.
    explicit ModalDriver(std::function<void(QWidget*)> act) : m_act(std::move(act)) {
        m_poll.setInterval(10);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // A dialog can be the active modal widget a moment before it is visible; the next
            // tick, 10 ms later, tries again.
            if (modal == nullptr || !modal->isVisible()) return;
            // Stopped before the callback runs, since the callback may wait in an event loop of
            // its own, where another tick would start it a second time.
            m_poll.stop();
            // Set before the callback, so acted() says that a dialog was shown, not that the
            // callback got to its end. A callback that gave up early shows in the values it did
            // not fill in.
            m_acted = true;
            m_act(modal);
        });
        m_poll.start();
        m_guard.setSingleShot(true);
        QObject::connect(&m_guard, &QTimer::timeout, [] { QApplication::closeAllWindows(); });
        // Counts from construction and is not stopped when the callback runs, so it also ends a
        // dialog that the callback returned from without closing.
        m_guard.start(kWaitMilliseconds);
    }
    bool acted() const { return m_acted; }

  private:
    std::function<void(QWidget*)> m_act;
    QTimer m_poll;
    QTimer m_guard;
    bool m_acted = false;
};

// Looks through all push buttons below the dialog for one with exactly this text, and gives null
// when there is none.
QPushButton* buttonWithText(QWidget* dialog, const QString& text) {
    const auto buttons = dialog->findChildren<QPushButton*>();
    const auto found = std::find_if(buttons.begin(), buttons.end(),
                                    [&](QPushButton* button) { return button->text() == text; });
    return found == buttons.end() ? nullptr : *found;
}

// What the folder chooser showed, read while it was open.
struct ChooserSeen {
    QString message;
    bool foldersShownInWindow = false;
    bool hasAcceptButton = false;
    // The defaults differ from what the tests expect (Directory here, a real selection mode
    // below), so a callback that returns early makes them fail.
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    bool showsFoldersOnly = false;
    bool readOnly = false;
    bool newFolderEnabled = false;
    QAbstractItemView::SelectionMode listSelection = QAbstractItemView::NoSelection;
    QAbstractItemView::SelectionMode detailSelection = QAbstractItemView::NoSelection;
};

class QtDialogsTest : public ::testing::Test {
  protected:
    // A failed assertion here ends the test before its body runs, so the bodies can rely on the
    // three folders.
    void SetUp() override {
        for (const char* name : {"Photos", "Music", "Documents"}) {
            ASSERT_TRUE(fileSystem->createDirectory(temporary / name));
        }
        ASSERT_TRUE(fileSystem->writeFileAtomically(temporary / "notes.txt", "not a folder"));
    }

    // Opens the chooser for `request`, reads what it shows, Ctrl-clicks the folders `clicks` in
    // order and then presses the button `press` ("" for the confirming one, "Cancel").
    std::optional<std::vector<std::string>> choose(const app::Dialogs::FolderRequest& request,
                                                   const std::vector<QString>& clicks,
                                                   const QString& press, ChooserSeen& seen) {
        const QString prompt = QString::fromStdString(request.prompt);
        // The callback captures by reference, which holds because it runs inside chooseFolders()
        // below, while this function's variables are alive.
        ModalDriver driver([&](QWidget* window) {
            // The file dialog is looked for inside the modal window, as the chooser embeds it
            // below a message and is not a file dialog itself.
            auto* files = window->findChild<QFileDialog*>();
            if (files == nullptr) return;  // the guard closes the window
            // isWindow() is false only for a widget that sits inside another one; a file dialog
            // opened beside the message would fail here.
            seen.foldersShownInWindow = !files->isWindow() && files->isVisible();
            if (auto* label = window->findChild<QLabel*>("messageLabel")) {
                // A label that exists but is hidden counts as no message.
                seen.message = label->isVisible() ? label->text() : QString();
            }
            seen.hasAcceptButton = buttonWithText(files, prompt) != nullptr;
            seen.fileMode = files->fileMode();
            seen.showsFoldersOnly = files->testOption(QFileDialog::ShowDirsOnly);
            seen.readOnly = files->testOption(QFileDialog::ReadOnly);
            // The button and the two views are found by the object names Qt's own file dialog
            // gives them. A native dialog of the desktop has no such widgets.
            if (auto* newFolder = files->findChild<QToolButton*>("newFolderButton")) {
                seen.newFolderEnabled = newFolder->isEnabled();
            }
            auto* list = files->findChild<QListView*>("listView");
            auto* detail = files->findChild<QTreeView*>("treeView");
            if (list == nullptr || detail == nullptr) return;
            seen.listSelection = list->selectionMode();
            seen.detailSelection = detail->selectionMode();

            // Both views exist, but one of them shows at a time, and a click must go to the one on
            // screen.
            QAbstractItemView* view = list->isVisible() ? static_cast<QAbstractItemView*>(list)
                                                        : static_cast<QAbstractItemView*>(detail);
            auto* model = qobject_cast<QFileSystemModel*>(view->model());
            if (model == nullptr) return;
            for (const QString& name : clicks) {
                const QString path = QString::fromStdString(temporary / name.toStdString());
                QModelIndex index;
                // The file system model reads folders in the background, so a folder may have no
                // index, or no place in the view, at first. The index is asked for again on each
                // try, because rows that arrive meanwhile can make an older one stale.
                const bool shown = QTest::qWaitFor(
                    [&] {
                        index = model->index(path);
                        return index.isValid() && !view->visualRect(index).isEmpty();
                    },
                    kWaitMilliseconds);
                if (!shown) return;
                // The rectangle is in viewport coordinates, so the click goes to the viewport.
                // With Ctrl held, each click adds a folder where several may be selected; where
                // only one may, the last click wins.
                QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier,
                                  view->visualRect(index).center());
            }
            QPushButton* button =
                press.isEmpty() ? buttonWithText(files, prompt) : buttonWithText(files, press);
            // With no such button nothing is pressed, and the guard ends the dialog.
            if (button != nullptr) QTest::mouseClick(button, Qt::LeftButton);
        });
        QtDialogs dialogs(nullptr, QString::fromStdString(temporary.path()));
        auto chosen = dialogs.chooseFolders(request);
        EXPECT_TRUE(driver.acted()) << "no modal dialog was shown";
        return chosen;
    }

    testing::TemporaryFolder temporary;
    std::unique_ptr<platform::FileSystem> fileSystem = platform::makeLinuxFileSystem();
};

TEST_F(QtDialogsTest, BackupFolderChooserTakesOneFolderAndMayCreateFolders) {
    const app::Dialogs::FolderRequest request{
        "Use as Backup Folder",
        "Choose (or create) the folder on your external drive or network share that backups go "
        "into.",
        /*allowsMultipleSelection=*/false, /*canCreateDirectories=*/true};
    ChooserSeen seen;
    // Two folders are clicked on purpose: single selection lets go of Photos when Music is
    // clicked, so only Music comes back.
    const auto chosen = choose(request, {"Photos", "Music"}, "", seen);

    EXPECT_EQ(seen.message.toStdString(), request.message);
    EXPECT_TRUE(seen.foldersShownInWindow) << "the folders show below the message";
    EXPECT_TRUE(seen.hasAcceptButton) << "the confirming button reads the prompt";
    EXPECT_EQ(seen.fileMode, QFileDialog::Directory);
    EXPECT_TRUE(seen.showsFoldersOnly);
    EXPECT_FALSE(seen.readOnly);
    EXPECT_TRUE(seen.newFolderEnabled);
    // Both views are checked, since the user can switch between them and either must keep to one
    // folder.
    EXPECT_EQ(seen.listSelection, QAbstractItemView::SingleSelection);
    EXPECT_EQ(seen.detailSelection, QAbstractItemView::SingleSelection);
    EXPECT_EQ(chosen, std::optional(std::vector<std::string>{temporary / "Music"}));
}

TEST_F(QtDialogsTest, SourceFolderChooserTakesSeveralFoldersAndCreatesNone) {
    const app::Dialogs::FolderRequest request{"Back Up",
                                              "Choose folders on this computer to back up.",
                                              /*allowsMultipleSelection=*/true,
                                              /*canCreateDirectories=*/false};
    ChooserSeen seen;
    auto chosen = choose(request, {"Photos", "Music"}, "", seen);

    EXPECT_EQ(seen.message.toStdString(), request.message);
    EXPECT_TRUE(seen.foldersShownInWindow);
    EXPECT_TRUE(seen.hasAcceptButton);
    EXPECT_EQ(seen.fileMode, QFileDialog::Directory);
    EXPECT_TRUE(seen.readOnly);
    EXPECT_FALSE(seen.newFolderEnabled);
    EXPECT_EQ(seen.listSelection, QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(seen.detailSelection, QAbstractItemView::ExtendedSelection);
    ASSERT_TRUE(chosen.has_value());
    // The order in which the chooser returns several folders is left open, so they are sorted
    // before the comparison: Music, then Photos.
    std::sort(chosen->begin(), chosen->end());
    EXPECT_EQ(*chosen, (std::vector<std::string>{temporary / "Music", temporary / "Photos"}));
}

TEST_F(QtDialogsTest, CancellingTheChooserChoosesNothing) {
    const app::Dialogs::FolderRequest request{
        "Back Up", "Choose folders on this computer to back up.", true, false};
    ChooserSeen seen;
    // Photos is selected when Cancel is pressed, so this also shows that a selection is dropped.
    // The result is no value, not an empty list.
    EXPECT_EQ(choose(request, {"Photos"}, "Cancel", seen), std::nullopt);
    EXPECT_TRUE(seen.hasAcceptButton);
}

TEST_F(QtDialogsTest, AlertShowsBothTextsAsTheyAreWithOneButton) {
    QString text;
    QString informative;
    bool plain = false;
    QMessageBox::StandardButtons buttons;
    ModalDriver driver([&](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        // Any other kind of modal window is left to the guard, and the empty variables then fail
        // the expectations.
        if (box == nullptr) return;
        text = box->text();
        informative = box->informativeText();
        buttons = box->standardButtons();
        // These are the names Qt gives the two labels inside a message box. The text format is
        // read from the labels because each has its own.
        auto* main = box->findChild<QLabel*>("qt_msgbox_label");
        auto* detail = box->findChild<QLabel*>("qt_msgbox_informativelabel");
        plain = main != nullptr && detail != nullptr && main->textFormat() == Qt::PlainText &&
                detail->textFormat() == Qt::PlainText;
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            QTest::mouseClick(ok, Qt::LeftButton);
        }
    });
    QtDialogs dialogs;
    // The tags are there to tell the formats apart: text() returns the same string in both, and
    // only the labels' plain format makes the tags show as typed.
    dialogs.showAlert("<b>Photos</b> is on the backup drive.",
                      "Source folders can't be on the backup destination.");

    EXPECT_TRUE(driver.acted()) << "no modal dialog was shown";
    EXPECT_EQ(text, "<b>Photos</b> is on the backup drive.");
    EXPECT_EQ(informative, "Source folders can't be on the backup destination.");
    // The whole set is compared, so a second button beside OK fails too.
    EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_TRUE(plain) << "a folder's name is shown as it is, never as markup";
}

// Types `name` into the open chooser's name field and presses its confirming button `prompt`,
// or Cancel when that button is disabled; remembers what the chooser offered in its side bar,
// where it opened and whether it let the name be confirmed.
struct TypedChoice {
    QList<QUrl> sidebar;
    QString openedAt;
    bool acceptEnabled = false;
    bool warned = false;  // the chooser answered with a message instead of closing
};

// Takes the dialogs object from the test, so that one object can open several choosers in turn,
// each with a driver of its own. The result is what chooseFolders() returned, with no value after
// Cancel.
std::optional<std::vector<std::string>> typeIntoChooser(QtDialogs& dialogs,
                                                        const app::Dialogs::FolderRequest& request,
                                                        const QString& name, TypedChoice& seen) {
    ModalDriver driver([&](QWidget* window) {
        auto* files = window->findChild<QFileDialog*>();
        auto* edit = files != nullptr ? files->findChild<QLineEdit*>("fileNameEdit") : nullptr;
        QPushButton* accept = files != nullptr
                                  ? buttonWithText(files, QString::fromStdString(request.prompt))
                                  : nullptr;
        if (edit == nullptr || accept == nullptr) return;
        // The side bar and the opening folder are read before any typing, so they show the chooser
        // as it opened.
        seen.sidebar = files->sidebarUrls();
        seen.openedAt = files->directory().absolutePath();
        QTest::keyClicks(edit, name);
        // Qt's own answer to a name it cannot use is a message box; close it and give up.
        QTimer::singleShot(500, [&seen, window] {
            if (QWidget* modal = QApplication::activeModalWidget(); modal != window && modal) {
                seen.warned = true;
                modal->close();
                window->close();
            }
        });
        // Read after the typing, as the name in the field decides whether the button can be
        // pressed.
        seen.acceptEnabled = accept->isEnabled();
        // A message box opened by this click runs its own event loop, and the click returns only
        // when that box is closed. The timer that closes it must therefore be running already.
        // Pressing Cancel instead of a disabled button spares the wait for the guard.
        QTest::mouseClick(seen.acceptEnabled ? accept : buttonWithText(files, "Cancel"),
                          Qt::LeftButton);
    });
    auto chosen = dialogs.chooseFolders(request);
    EXPECT_TRUE(driver.acted()) << "no modal dialog was shown";
    return chosen;
}

TEST_F(QtDialogsTest, BackupFolderChooserMakesTheFolderWhoseNewNameIsTyped) {
    const app::Dialogs::FolderRequest request{
        "Use as Backup Folder", "Choose (or create) the folder that backups go into.",
        /*allowsMultipleSelection=*/false, /*canCreateDirectories=*/true};
    QtDialogs dialogs(nullptr, QString::fromStdString(temporary.path()));
    TypedChoice seen;
    const auto chosen = typeIntoChooser(dialogs, request, "Harborline Backups", seen);
    EXPECT_TRUE(seen.acceptEnabled) << "the new name cannot be confirmed";
    EXPECT_FALSE(seen.warned) << "the chooser answered the new name with a message";
    EXPECT_EQ(chosen, std::optional(std::vector<std::string>{temporary / "Harborline Backups"}));
    // Returning the path is not enough: the folder must exist on disk once the chooser has closed.
    EXPECT_TRUE(QFileInfo(QString::fromStdString(temporary / "Harborline Backups")).isDir());

    // A name that is there already is chosen as it is.
    const auto again = typeIntoChooser(dialogs, request, "Music", seen);
    // Music was made in SetUp, so this is the case with nothing to create.
    EXPECT_EQ(again, std::optional(std::vector<std::string>{temporary / "Music"}));
}

TEST_F(QtDialogsTest, SourceFolderChooserMakesNoFolderFromATypedName) {
    const app::Dialogs::FolderRequest request{"Back Up", "Choose folders to back up.",
                                              /*allowsMultipleSelection=*/true,
                                              /*canCreateDirectories=*/false};
    QtDialogs dialogs(nullptr, QString::fromStdString(temporary.path()));
    TypedChoice seen;
    // "Nowhere" does not exist and this request may not create folders, so the confirming button
    // stays disabled, Cancel is pressed and no value comes back.
    EXPECT_EQ(typeIntoChooser(dialogs, request, "Nowhere", seen), std::nullopt);
    EXPECT_FALSE(seen.acceptEnabled);
    // Looks at the disk too, since a folder could have been made while the name was typed, before
    // Cancel.
    EXPECT_FALSE(fileSystem->exists(temporary / "Nowhere"));
}

TEST_F(QtDialogsTest, ChooserListsTheDrivesAndOpensWhereTheyAreWhenAsked) {
    // Two "drives" in one folder, as the desktop mounts them below /media/USER; "/" is no drive.
    ASSERT_TRUE(fileSystem->createDirectory(temporary / "media"));
    ASSERT_TRUE(fileSystem->createDirectory(temporary / "media/Backup"));
    ASSERT_TRUE(fileSystem->createDirectory(temporary / "media/Card"));
    const std::vector<std::string> drives{"/", temporary / "media/Backup",
                                          temporary / "media/Card"};
    // The starting folder differs from the folder of the drives, so the opening place tells which
    // of the two was used.
    QtDialogs dialogs(nullptr, QString::fromStdString(temporary / "Documents"),
                      [&] { return drives; });
    app::Dialogs::FolderRequest request{"Use as Backup Folder", "Choose.", false, true};
    request.startsAtDrives = true;
    TypedChoice seen;
    // The typed name is taken relative to the folder shown. Opened at media, "Backup" is the
    // existing drive; opened at Documents, it would have been a new folder there.
    EXPECT_EQ(typeIntoChooser(dialogs, request, "Backup", seen),
              std::optional(std::vector<std::string>{temporary / "media/Backup"}));
    EXPECT_EQ(seen.openedAt.toStdString(), temporary / "media");
    // Home comes first, then the drives in the order given. "/" is in the list of drives but gets
    // no entry.
    EXPECT_EQ(seen.sidebar,
              (QList<QUrl>{QUrl::fromLocalFile(QDir::homePath()),
                           QUrl::fromLocalFile(QString::fromStdString(temporary / "media/Backup")),
                           QUrl::fromLocalFile(QString::fromStdString(temporary / "media/Card"))}));

    // A chooser of source folders opens where it was told, with the drives beside; confirming
    // with no name chooses the folder it shows.
    request.startsAtDrives = false;
    EXPECT_EQ(typeIntoChooser(dialogs, request, "", seen),
              std::optional(std::vector<std::string>{temporary / "Documents"}));
    EXPECT_EQ(seen.openedAt.toStdString(), temporary / "Documents");
    // Home and the two drives: the side bar lists the drives whether or not the chooser starts at
    // them.
    EXPECT_EQ(seen.sidebar.size(), 3);
}

TEST(FolderOfDrivesTest, TheFolderThatHoldsTheDrives) {
    // In these cases the answer is the parent of the first drive that is not "/", and the fallback
    // when there is no such drive. With /media/u/A and /mnt/share it is /media/u, although the
    // second drive lies elsewhere; with "/" alone it is /home/u.
    const struct {
        std::vector<std::string> drives;
        const char* folder;
    } cases[] = {
        {{}, "/home/u"},
        {{"/"}, "/home/u"},
        {{"/media/u/Backup"}, "/media/u"},
        {{"/", "/media/u/Backup", "/media/u/Card"}, "/media/u"},
        {{"/run/media/u/A", "/run/media/u/B/"}, "/run/media/u"},
        {{"/media/u/A", "/mnt/share"}, "/media/u"},
        {{"/mnt/share"}, "/mnt"},
    };
    for (const auto& c : cases) {
        // The cases have no names, so a failure prints the list of drives to tell which one it
        // was.
        EXPECT_EQ(folderOfDrives(c.drives, QStringLiteral("/home/u")).toStdString(), c.folder)
            << ::testing::PrintToString(c.drives);
    }
}

}  // namespace
}  // namespace harborline::ui
