// The folder choosers and alerts of the setup steps, as Qt dialogs: a folder chooser that shows
// folders only, with the caller's confirming button text and message above the folders, and
// several folders at once when asked; an alert with a message, an informative text and one OK
// button. Both are modal for the whole application and brought to the front when they open,
// since Harborline usually has no window of its own in front.
//
// The folder chooser is Qt's own widget dialog rather than the desktop's: only it can take
// several folders at once and show the message. Folder paths come back in the file system's
// encoding of the names.
//
// Threads: the main thread. Each call returns when the user has answered.
#pragma once

#include <QDir>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop_services.h"

namespace harborline::ui {

class QtDialogs final : public app::Dialogs {
  public:
    // The dialogs belong to `parent` (none: they stand alone); the folder chooser opens at
    // `startFolder`.
    explicit QtDialogs(QWidget* parent = nullptr, QString startFolder = QDir::homePath());

    std::optional<std::vector<std::string>> chooseFolders(const FolderRequest& request) override;
    void showAlert(const std::string& messageText, const std::string& informativeText) override;

  private:
    QWidget* m_parent;
    QString m_startFolder;
};

}  // namespace harborline::ui
