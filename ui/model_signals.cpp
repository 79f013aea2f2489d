/*
 * Passes each announcement on twice: first as the signal of its field, then as `changed`, which
 * carries the field. Registration with the model lasts exactly as long as this object.
 */
#include "ui/model_signals.h"

namespace harborline::ui {

// The model must already be owned by a `shared_ptr`: otherwise the weak pointer is empty and the
// destructor would not unregister.
ModelSignals::ModelSignals(app::AppModel& model, QObject* parent)
    : QObject(parent), m_model(model.weak_from_this()) {
    model.addObserver(this);
}

ModelSignals::~ModelSignals() {
    if (const auto model = m_model.lock()) {
        model->removeObserver(this);
    }
}

void ModelSignals::modelChanged(app::AppModel::Field field) {
    using Field = app::AppModel::Field;
    switch (field) {
        case Field::settings:
            emit settingsChanged();
            break;
        case Field::status:
            emit statusChanged();
            break;
        case Field::history:
            emit historyChanged();
            break;
        case Field::isPaused:
            emit isPausedChanged();
            break;
        case Field::mountedVolume:
            emit mountedVolumeChanged();
            break;
        case Field::preview:
            emit previewChanged();
            break;
        case Field::isPreviewing:
            emit isPreviewingChanged();
            break;
        case Field::launchAtLogin:
            emit launchAtLoginChanged();
            break;
        case Field::reminder:
            emit reminderChanged();
            break;
        case Field::work:
            emit workChanged();
            break;
    }
    // Comes after the switch, so directly connected slots of the field's own signal have run
    // before those of `changed`.
    emit changed(field);
}

}  // namespace harborline::ui
