// The "Exclusions" tab of the settings window: the user's own exclusion patterns as plain text,
// one pattern line per editor line, and, under the disclosure "Always excluded", the built-in
// patterns that apply in any case.
//
// The editor is filled from the settings each time the tab is shown, and from then on every
// change of its text (keystroke, paste, deletion) replaces the settings' list with the editor's
// lines, exactly as typed: split at each line feed, empty lines and comments included, nothing
// trimmed. Turning lines into patterns is the matcher's job, when a sync or preview starts. While
// the tab stays on screen, the editor keeps its own text.
//
// Main thread only; the model must outlive the tab. The text rules are in ui/exclusion_text.h.
#pragma once

#include <QWidget>

#include "app/app_model.h"
#include "ui/exclusion_text.h"

class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace harborline::ui {

class ExclusionSettings : public QWidget {
  public:
    explicit ExclusionSettings(app::AppModel& model, QWidget* parent = nullptr);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void fillEditor();
    void storeEditorText();

    app::AppModel& m_model;
    QPlainTextEdit* m_editor;
    QToolButton* m_disclosure;
    QLabel* m_alwaysExcluded;
    bool m_storing = false;  // the tab has been shown: the editor's changes go to the settings
};

}  // namespace harborline::ui
