// The Settings section "Backup Check": when the backup was last checked and what was found
// ("Last checked 3 days ago: all 1204 copies sound."), the button "Check Backup Now" (which
// becomes "Stop Check" while a check runs), "Repair" while the last check found damaged or
// missing copies, and the switch "Check the backup once a month". Part of the General tab. The
// model checks, repairs and schedules; this section only asks and shows.
//
// Threads: the GUI thread. The model must outlive the section.
#pragma once

#include <QGroupBox>

#include "app/app_model.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace harborline::ui {

class CheckSettings : public QGroupBox, private app::AppModel::Observer {
  public:
    explicit CheckSettings(app::AppModel& model, QWidget* parent = nullptr);
    ~CheckSettings() override;
    CheckSettings(const CheckSettings&) = delete;
    CheckSettings& operator=(const CheckSettings&) = delete;

  private:
    void modelChanged(app::AppModel::Field field) override;
    void redraw();

    app::AppModel& m_model;
    QLabel* m_lastCheck;
    QPushButton* m_checkNow;
    QPushButton* m_repair;
    QCheckBox* m_monthly;
};

}  // namespace harborline::ui
