// The "Folders" tab of the settings window: the folder pairs as a table with the columns "On" (a
// switch for the pair's `enabled`), "Source on this computer" (the source folder's path, shortened
// in the middle) and "Folder on backup drive" (the pair's folder name, editable); below it a plus
// button that runs the model's source-folder chooser, a minus button that removes the selected
// pairs (disabled while nothing is selected), and a note on what renaming does. Without pairs, a
// line below the empty table says how to add them.
//
// Switches and names are written into the model's settings at every toggle and keystroke, without
// validation here (a sync reports a name it cannot use). The selection is this tab's own state:
// the ids of the selected pairs, kept while the pairs stay. The table follows the model when the
// pairs change from elsewhere, without disturbing a name being typed.
//
// Main thread only. The tab observes the model, which must outlive it.
#pragma once

#include <QWidget>
#include <optional>
#include <set>
#include <vector>

#include "app/app_model.h"

class QLineEdit;
class QLabel;
class QTableWidget;
class QToolButton;

namespace harborline::ui {

class FoldersSettings : public QWidget, private app::AppModel::Observer {
  public:
    enum Column { onColumn = 0, sourceColumn = 1, folderNameColumn = 2 };

    explicit FoldersSettings(app::AppModel& model, QWidget* parent = nullptr);
    ~FoldersSettings() override;
    FoldersSettings(const FoldersSettings&) = delete;
    FoldersSettings& operator=(const FoldersSettings&) = delete;

    // The ids of the selected pairs.
    const std::set<Uuid>& selection() const { return m_selection; }

  private:
    void modelChanged(app::AppModel::Field field) override;
    void redraw();
    void rebuildRows();
    void updateRow(int row, const app::FolderPair& pair);
    void selectionChanged();
    void removeSelected();
    // Marks `field` as holding a name that may not be stored, saying why; nothing clears it.
    void showRefusal(QLineEdit* field, const std::optional<std::string>& refusal);
    // Applies `change` to the pair with `id` in a copy of the settings and stores it.
    template <typename Change>
    void changePair(const Uuid& id, Change change);

    app::AppModel& m_model;
    QTableWidget* m_table;
    QToolButton* m_add;
    QLabel* m_emptyHint;
    QToolButton* m_remove;
    std::vector<Uuid> m_rowIds;  // the pair of each row, in table order
    std::set<Uuid> m_selection;
};

}  // namespace harborline::ui
