// `ModelSignals` turns the application model's change announcements into Qt signals, so that a
// widget redraws by connecting to the signal of each field it shows. One signal per observed
// field, plus `changed` with the field for widgets that redraw as a whole.
//
// It registers itself with the model on construction and removes itself when destroyed; a model
// that is already gone by then is left alone. Threads: the main thread, like the model.
#pragma once

#include <QObject>
#include <memory>

#include "app/app_model.h"

namespace harborline::ui {

class ModelSignals final : public QObject, private app::AppModel::Observer {
    Q_OBJECT
  public:
    explicit ModelSignals(app::AppModel& model, QObject* parent = nullptr);
    ~ModelSignals() override;
    ModelSignals(const ModelSignals&) = delete;
    ModelSignals& operator=(const ModelSignals&) = delete;

  signals:
    void changed(harborline::app::AppModel::Field field);
    void settingsChanged();
    void statusChanged();
    void historyChanged();
    void isPausedChanged();
    void mountedVolumeChanged();
    void previewChanged();
    void isPreviewingChanged();
    void launchAtLoginChanged();
    void reminderChanged();
    void workChanged();

  private:
    void modelChanged(app::AppModel::Field field) override;

    std::weak_ptr<app::AppModel> m_model;
};

}  // namespace harborline::ui
