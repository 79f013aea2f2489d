#include "ui/qt_dialogs.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <optional>

namespace harborline::ui {
namespace {

constexpr char kWindowTitle[] = "Harborline";

// Brings the dialog to the front once it is shown: a tray application is rarely the active one
// when the user asks for a dialog.
void activateWhenShown(QDialog& dialog) {
    QTimer::singleShot(0, &dialog, [&dialog] {
        dialog.raise();
        dialog.activateWindow();
    });
}

// Qt's folder dialog, which makes the folder whose new name was typed when that is allowed. Qt's
// own dialog disables its confirming button for a name that does not exist (and answers
// "Directory not found" where the name reaches it anyway): here the button stays enabled for a
// name that can be made, and confirming makes the folder first.
class CreatingFolderDialog final : public QFileDialog {
  public:
    CreatingFolderDialog(QWidget* parent, bool mayCreate)
        : QFileDialog(parent), m_mayCreate(mayCreate) {}

    // Requires: called once the dialog's mode and labels are set (its buttons exist then).
    void keepAcceptEnabledForNewNames() {
        if (!m_mayCreate) return;
        if (auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
            for (QAbstractButton* button : buttons->buttons()) {
                if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
                    m_accept = button;
                    button->installEventFilter(this);
                }
            }
        }
        if (auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            // After the dialog's own handler, which has just decided the button's state.
            connect(edit, &QLineEdit::textChanged, this, [this] {
                if (m_accept != nullptr && newFolderPath()) m_accept->setEnabled(true);
            });
        }
    }

    void accept() override {
        if (const std::optional<QString> path = newFolderPath()) {
            if (!QDir().mkdir(*path)) {
                QMessageBox::warning(this, QString::fromLatin1(kWindowTitle),
                                     QStringLiteral("Can\u2019t create the folder \u201c%1\u201d.")
                                         .arg(QFileInfo(*path).fileName()));
                return;
            }
        }
        QFileDialog::accept();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The dialog disables its button again whenever it looks at the name; a name that can
        // be made keeps it enabled.
        if (watched == m_accept && event->type() == QEvent::EnabledChange &&
            !m_accept->isEnabled() && newFolderPath()) {
            m_accept->setEnabled(true);
        }
        return QFileDialog::eventFilter(watched, event);
    }

  private:
    // The folder to make for the typed name: one that does not exist, in a folder that does
    // (a mistyped path makes no tree of folders); nothing when no such name is typed.
    std::optional<QString> newFolderPath() const {
        if (!m_mayCreate) return std::nullopt;
        const auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString typed = edit != nullptr ? edit->text().trimmed() : QString();
        // Several names in quotes are a selection of existing folders, never a new one.
        if (typed.isEmpty() || typed.contains(QLatin1Char('"'))) return std::nullopt;
        const QString path = QDir(directory().absolutePath()).absoluteFilePath(typed);
        const QFileInfo folder(path);
        if (folder.exists() || folder.isSymLink() || !QFileInfo(folder.absolutePath()).isDir()) {
            return std::nullopt;
        }
        return path;
    }

    bool m_mayCreate;
    QAbstractButton* m_accept = nullptr;
};

}  // namespace

QString folderOfDrives(const std::vector<std::string>& drives, const QString& fallback) {
    QStringList roots;
    for (const std::string& drive : drives) {
        const QString root = QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(drive)));
        if (root != QLatin1String("/")) roots << root;
    }
    if (roots.isEmpty()) return fallback;
    QString common = QFileInfo(roots.front()).absolutePath();
    for (const QString& root : roots) {
        while (common != QLatin1String("/") && !root.startsWith(common + QLatin1Char('/'))) {
            common = QFileInfo(common).absolutePath();
        }
    }
    // Drives spread over the whole tree (/media/u/A, /mnt/B) have "/" in common: open at the
    // first one's folder instead, which is where the desktop mounts drives.
    return common == QLatin1String("/") ? QFileInfo(roots.front()).absolutePath() : common;
}

QtDialogs::QtDialogs(QWidget* parent, QString startFolder, DrivePlaces drivePlaces)
    : m_parent(parent),
      m_startFolder(std::move(startFolder)),
      m_drivePlaces(std::move(drivePlaces)) {}

std::optional<std::vector<std::string>> QtDialogs::chooseFolders(const FolderRequest& request) {
    // Qt's file dialog has no place for a message, so it sits below one in a window of ours.
    QDialog window(m_parent);
    window.setObjectName("folderChooser");
    window.setWindowTitle(kWindowTitle);
    window.setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(&window);

    auto* message = new QLabel(QString::fromStdString(request.message), &window);
    message->setObjectName("messageLabel");
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    layout->addWidget(message);

    auto* files = new CreatingFolderDialog(&window, request.canCreateDirectories);
    // A dialog made with no window type still becomes a window of its own (hidden, never shown);
    // only clearing its flags afterwards makes it a part of ours.
    files->setWindowFlags(Qt::Widget);
    files->setObjectName("folderDialog");
    files->setOption(QFileDialog::DontUseNativeDialog);
    files->setOption(QFileDialog::ShowDirsOnly);
    files->setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);
    files->setFileMode(QFileDialog::Directory);
    const std::vector<std::string> drives =
        m_drivePlaces ? m_drivePlaces() : std::vector<std::string>{};
    files->setDirectory(request.startsAtDrives ? folderOfDrives(drives, m_startFolder)
                                               : m_startFolder);
    // The side bar: the home folder, then every mounted drive and share.
    QList<QUrl> places{QUrl::fromLocalFile(QDir::homePath())};
    for (const std::string& drive : drives) {
        const QString root = QFile::decodeName(QByteArray::fromStdString(drive));
        if (root != QLatin1String("/")) places << QUrl::fromLocalFile(root);
    }
    files->setSidebarUrls(places);
    files->setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
    if (request.allowsMultipleSelection) {
        // The dialog takes one folder unless its views let the user select several; both views
        // share one selection, which is what the dialog answers with.
        for (QAbstractItemView* view :
             {static_cast<QAbstractItemView*>(files->findChild<QListView*>("listView")),
              static_cast<QAbstractItemView*>(files->findChild<QTreeView*>("treeView"))}) {
            if (view != nullptr) view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        }
    }
    files->keepAcceptEnabledForNewNames();
    layout->addWidget(files);
    QObject::connect(files, &QDialog::finished, &window, &QDialog::done);

    activateWhenShown(window);
    if (window.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = files->selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(chosen.size()));
    for (const QString& path : chosen) paths.push_back(QFile::encodeName(path).toStdString());
    return paths;
}

void QtDialogs::showAlert(const std::string& messageText, const std::string& informativeText) {
    QMessageBox box(m_parent);
    box.setWindowTitle(kWindowTitle);
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(QMessageBox::Warning);
    // The texts hold folder names and error details, which must show as they are, never as
    // markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(messageText));
    box.setInformativeText(QString::fromStdString(informativeText));
    if (auto* informative = box.findChild<QLabel*>("qt_msgbox_informativelabel")) {
        informative->setTextFormat(Qt::PlainText);
    }
    box.setStandardButtons(QMessageBox::Ok);
    activateWhenShown(box);
    box.exec();
}

}  // namespace harborline::ui
