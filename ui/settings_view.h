// The settings window's content: three tabs, "General", "Folders" and "Exclusions", at a fixed
// size of 560 × 400. There is no Apply or OK button: every control writes into the model at
// once. The selected tab is this window's own state; it starts at "General" and is never stored.
//
// Main thread only. The model must outlive the view.
#pragma once

#include <QWidget>

#include "app/app_model.h"

class QTabWidget;

namespace harborline::ui {

class ExclusionSettings;
class FoldersSettings;
class GeneralSettings;

class SettingsView : public QWidget {
  public:
    enum class Tab { general, folders, exclusions };

    static constexpr int kWidth = 560;
    static constexpr int kHeight = 400;

    explicit SettingsView(app::AppModel& model, QWidget* parent = nullptr);

    Tab tab() const { return m_tab; }
    void setTab(Tab tab);

  private:
    QTabWidget* m_tabs;
    GeneralSettings* m_general;
    FoldersSettings* m_folders;
    ExclusionSettings* m_exclusions;
    Tab m_tab = Tab::general;
};

}  // namespace harborline::ui
