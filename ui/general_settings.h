// The "General" tab of the settings window: a form of five sections —
//   "Backup drive": the row "Folder" with the chosen folder's path (or "Not chosen") and the
//       button "Choose…" / "Change…", which runs the model's folder chooser;
//   "Safety": the stepper "Keep archived files for N days" (1 to 3650), the switches
//       "Verify each copy with a checksum (slower)" and "Keep the computer awake during syncs,
//       checks and restores", and "Remind me when the last complete backup is older than [N] days" (a switch and a
//       stepper, 1 to 365; off stores 0);
//   "Guards and Archive" (guard_settings.h) and "Backup Check" (check_settings.h): Check Backup
//       Now, Repair, what the last check found, and "Check the backup once a month";
//   "Notifications": "When the backup drive connects", "When a sync completes", "When something
//       goes wrong";
//   the switch "Launch Harborline at login", which always shows what the desktop reports, so it
//       snaps back when a change fails;
//   the links "Support" and "Privacy Policy", opened in the default web browser.
// There is no Apply button: every control writes into the model's settings at once (the model
// saves them), and the form follows the model when the settings change from elsewhere.
//
// Main thread only. The tab observes the model, which must outlive it.
#pragma once

#include <QWidget>

#include "app/app_model.h"

class QCheckBox;
class QLabel;
class QSpinBox;
class QPushButton;

namespace harborline::ui {

class BoundedSpinBox;
class MiddleElidedLabel;

class GeneralSettings : public QWidget, private app::AppModel::Observer {
  public:
    static constexpr char kSupportPageUrl[] = "https://harborline.app/support";
    static constexpr char kPrivacyPolicyUrl[] = "https://harborline.app/privacy";
    // The bounds of the archive retention, in days.
    static constexpr int kMinRetentionDays = 1;
    static constexpr int kMaxRetentionDays = 3650;
    // The bounds of the reminder's days.
    static constexpr int kMaxReminderDays = 365;

    explicit GeneralSettings(app::AppModel& model, QWidget* parent = nullptr);
    ~GeneralSettings() override;
    GeneralSettings(const GeneralSettings&) = delete;
    GeneralSettings& operator=(const GeneralSettings&) = delete;

  private:
    void modelChanged(app::AppModel::Field field) override;
    void redraw();

    app::AppModel& m_model;
    MiddleElidedLabel* m_folderPath;
    QPushButton* m_chooseFolder;
    QLabel* m_retentionLabel;
    BoundedSpinBox* m_retention;
    QLabel* m_retentionBounds;
    QCheckBox* m_verifyCopies;
    QCheckBox* m_keepAwake;
    QCheckBox* m_remind;
    QSpinBox* m_remindDays;
    QCheckBox* m_notifyOnConnect;
    QCheckBox* m_notifyOnComplete;
    QCheckBox* m_notifyOnError;
    QCheckBox* m_launchAtLogin;
};

}  // namespace harborline::ui
