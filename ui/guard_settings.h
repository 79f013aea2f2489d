// The Settings section "Guards and Archive": keeping previous versions of changed files, the
// mass-change guard and its threshold, an optional archive size limit, and Prune Now with what it
// freed. Part of the General tab. Reads and writes the model's settings only; the model prunes.
//
// Threads: the GUI thread.
#pragma once

#include <QGroupBox>

#include "app/app_model.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace harborline::ui {

class GuardSettings : public QGroupBox, private app::AppModel::Observer {
  public:
    // Upper bound of the archive size limit, in GB.
    static constexpr int kMaxArchiveGigabytes = 100'000;

    GuardSettings(app::AppModel& model, QWidget* parent = nullptr);
    ~GuardSettings() override;
    GuardSettings(const GuardSettings&) = delete;
    GuardSettings& operator=(const GuardSettings&) = delete;

  private:
    void modelChanged(app::AppModel::Field field) override;
    void redraw();

    app::AppModel& m_model;
    QCheckBox* m_keepVersions;
    QCheckBox* m_guard;
    QWidget* m_guardThreshold;  // "at least N % of a folder's backed-up files"
    QSpinBox* m_guardPercent;
    QCheckBox* m_limitArchive;
    QSpinBox* m_limitGigabytes;
    QPushButton* m_pruneNow;
    QLabel* m_pruned;
};

}  // namespace harborline::ui
