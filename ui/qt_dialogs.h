// The folder choosers and alerts of the setup steps, as Qt dialogs: a folder chooser that shows
// folders only, with the caller's confirming button text and message above the folders, and
// several folders at once when asked; an alert with a message, an informative text and one OK
// button. Both are modal for the whole application and brought to the front when they open,
// since Harborline usually has no window of its own in front.
//
// The folder chooser is Qt's own widget dialog rather than the desktop's: only it can take
// several folders at once and show the message. Its side bar lists the home folder and the
// mounted drives; a chooser that starts at the drives opens in the folder that holds them
// (/media/USER, /run/media/USER). Where the caller allows new folders, a name typed that does not
// exist yet is made as a folder and chosen, as the "Choose (or create)" wording promises. Folder
// paths come back in the file system's encoding of the names.
//
// Threads: the main thread. Each call returns when the user has answered.
#pragma once

#include <QDir>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop_services.h"

namespace harborline::ui {

class QtDialogs final : public app::Dialogs {
  public:
    // The root folders of the mounted drives and shares, asked each time a chooser opens.
    using DrivePlaces = std::function<std::vector<std::string>()>;

    // The dialogs belong to `parent` (none: they stand alone); the folder chooser opens at
    // `startFolder`, or where `drivePlaces` are when the request says so.
    explicit QtDialogs(QWidget* parent = nullptr, QString startFolder = QDir::homePath(),
                       DrivePlaces drivePlaces = {});

    std::optional<std::vector<std::string>> chooseFolders(const FolderRequest& request) override;
    void showAlert(const std::string& messageText, const std::string& informativeText) override;

  private:
    QWidget* m_parent;
    QString m_startFolder;
    DrivePlaces m_drivePlaces;
};

// Where a chooser that starts at the drives opens: the folder that holds every drive in
// `drives` (their common parent, such as /media/USER), the only drive's parent, or `fallback`
// when there is no drive. The root folder "/" is no drive.
QString folderOfDrives(const std::vector<std::string>& drives, const QString& fallback);

}  // namespace harborline::ui
