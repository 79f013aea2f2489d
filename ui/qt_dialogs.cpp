#include "ui/qt_dialogs.h"

#include <QAbstractItemView>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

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

}  // namespace

QtDialogs::QtDialogs(QWidget* parent, QString startFolder)
    : m_parent(parent), m_startFolder(std::move(startFolder)) {}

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

    auto* files = new QFileDialog(&window);
    // A dialog made with no window type still becomes a window of its own (hidden, never shown);
    // only clearing its flags afterwards makes it a part of ours.
    files->setWindowFlags(Qt::Widget);
    files->setObjectName("folderDialog");
    files->setOption(QFileDialog::DontUseNativeDialog);
    files->setOption(QFileDialog::ShowDirsOnly);
    files->setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);
    files->setFileMode(QFileDialog::Directory);
    files->setDirectory(m_startFolder);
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
