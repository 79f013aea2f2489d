// The content of the "Restore Files" window: the way back from the backup drive. It shows the pairs
// on the connected drive, a tree of the chosen pair (deleted items marked with the date they were
// archived), a search by name, and the versions of the selected item (Current and each archived
// date, in the user's locale, with size and time). "Restore" puts the item back in its place in
// the pair's source folder and "Restore To…" into a folder the user picks, never replacing
// anything; "Show as it was on" shows the pair as it was at a chosen date and restores from that
// moment. A long restore shows its progress and can be cancelled. Without the drive the window
// says which drive to connect.
//
// The view decides nothing: it draws `app::RestoreFiles` and calls it. Main thread only; the model
// must outlive the view.
#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/app_model.h"
#include "app/restore_files.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace harborline::ui {

class ModelSignals;

class RestoreView final : public QWidget {
    Q_OBJECT
  public:
    // Roles of the item tree's entries, for whoever reads the tree (tests, accessibility tools).
    enum ItemRole {
        pathRole = Qt::UserRole,  // QByteArray: the item's path in the pair, as on disk
        deletedRole,              // bool: only archived versions are left
    };
    // Role of the version list's rows: QString, the stamp, empty for the current copy.
    static constexpr int stampRole = Qt::UserRole;

    explicit RestoreView(app::AppModel& model, QWidget* parent = nullptr);
    ~RestoreView() override;
    RestoreView(const RestoreView&) = delete;
    RestoreView& operator=(const RestoreView&) = delete;

    // The text of a time in the user's locale, as the window shows it.
    static QString localTime(double secondsSince1970);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void reloadPairs();
    void openPair(int index);
    void redraw();
    void rebuildTree();
    void fillChildren(QTreeWidgetItem* parent, const std::string& folder);
    QTreeWidgetItem* makeItem(std::size_t index, bool fullPath);
    void showVersions();
    std::optional<RelativePath> selectedPath() const;
    const VersionedItem* selectedItem() const;
    RestorePoint selectedPoint() const;
    void restoreInPlace();
    void restoreTo();
    void updateButtons();

    app::AppModel& m_model;
    app::RestoreFiles& m_restore;
    ModelSignals* m_signals;
    QLabel* m_driveMessage;
    QWidget* m_browser;
    QComboBox* m_pairs;
    QLineEdit* m_search;
    QCheckBox* m_asOf;
    QDateTimeEdit* m_asOfDate;
    QTreeWidget* m_tree;
    QTreeWidget* m_versions;
    QLabel* m_loading;
    QPushButton* m_restoreButton;
    QPushButton* m_restoreToButton;
    QProgressBar* m_progress;
    QPushButton* m_cancel;
    QLabel* m_result;
    // The items the tree shows (all, or those that existed at the chosen date), by folder.
    std::unordered_map<std::string, std::vector<std::size_t>> m_children;
    std::vector<bool> m_shown;
    const std::vector<VersionedItem>* m_drawnItems = nullptr;
    std::size_t m_drawnCount = 0;
};

}  // namespace harborline::ui
