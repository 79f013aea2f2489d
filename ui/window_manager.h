// `WindowManager` opens the application's windows by identifier — "history" (Sync History),
// "preview" (Preview), "settings" and "restore" (Restore Files) — each at most once: asking for a window that is already
// open brings it forward instead of making a second one. A window is made on first use, with its
// title and default size, around the content its kind makes; closing it only hides it, so it
// comes back as the user left it.
//
// Ownership and threads: the manager owns its windows and deletes them with itself. The main
// thread only.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>

#include "app/app_model.h"

namespace harborline::ui {

class WindowManager final : public QObject {
    Q_OBJECT
  public:
    static constexpr char kHistory[] = "history";
    static constexpr char kPreview[] = "preview";
    static constexpr char kSettings[] = "settings";
    static constexpr char kRestore[] = "restore";

    struct WindowKind {
        QString title;
        // The window's object name. The settings window's contains "Settings": that is how the
        // panel finds it to bring it to the front.
        QString objectName;
        QSize size;              // the default size, or the fixed one
        bool fixedSize = false;  // the content decides the size; the user cannot change it
        // Makes the window's content; the window takes ownership.
        std::function<QWidget*()> makeContent;
    };

    explicit WindowManager(QObject* parent = nullptr);
    ~WindowManager() override;
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Declares the window `identifier`; a second declaration replaces the first for windows made
    // from then on.
    void define(const QString& identifier, WindowKind kind);
    bool isDefined(const QString& identifier) const;

    // Shows the window `identifier` — made now if it was never opened — and brings it to the
    // front. Nothing for an identifier that was never defined.
    QWidget* open(const QString& identifier);
    // The window `identifier` if it was made, shown or not; else nothing.
    QWidget* window(const QString& identifier) const;
    // Makes the window opened last the active one, in front of other applications' windows.
    void activate();

  private:
    QHash<QString, WindowKind> m_kinds;
    QHash<QString, QPointer<QWidget>> m_windows;
    QPointer<QWidget> m_lastOpened;
};

// The application's windows on `model`: "Sync History" (640 × 420), "Preview" (640 × 480), the
// settings window (fixed at 560 × 400) and "Restore Files" (900 × 560).
void defineApplicationWindows(WindowManager& windows, app::AppModel& model);

}  // namespace harborline::ui
