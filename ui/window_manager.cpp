/*
 * Keeps a recipe for each identifier and builds the window from it on the first open. Later opens
 * find the same widget through a guarded pointer and only show and raise it. Recipes must
 * therefore be defined before their identifier is opened. The window opened last is remembered so
 * that it can be brought forward again.
 */
#include "ui/window_manager.h"

#include <QVBoxLayout>

#include "ui/history_view.h"
#include "ui/preview_view.h"
#include "ui/restore_view.h"
#include "ui/settings_view.h"

namespace harborline::ui {

WindowManager::WindowManager(QObject* parent) : QObject(parent) {}

WindowManager::~WindowManager() {
    // The windows have no QObject parent, so nothing else here deletes them. A pointer whose
    // window is already gone reads as null, and deleting null does nothing.
    for (const QPointer<QWidget>& window : std::as_const(m_windows)) {
        delete window.data();
    }
}

void WindowManager::define(const QString& identifier, WindowKind kind) {
    m_kinds.insert(identifier, std::move(kind));
}

bool WindowManager::isDefined(const QString& identifier) const {
    return m_kinds.contains(identifier);
}

QWidget* WindowManager::open(const QString& identifier) {
    QWidget* window = this->window(identifier);
    // Also true when an earlier window was destroyed elsewhere; it is then built anew and replaces
    // the stale entry.
    if (window == nullptr) {
        const auto kind = m_kinds.constFind(identifier);
        if (kind == m_kinds.constEnd()) {
            return nullptr;
        }
        window = new QWidget(nullptr, Qt::Window);
        window->setObjectName(kind->objectName);
        window->setWindowTitle(kind->title);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        if (kind->makeContent) {
            // Adding the content to the layout makes it a child of the window, which then deletes
            // it.
            layout->addWidget(kind->makeContent());
        }
        if (kind->fixedSize) {
            window->setFixedSize(kind->size);
        } else {
            window->resize(kind->size);
        }
        m_windows.insert(identifier, window);
    }
    window->show();
    // Clears only the minimized bit, so a maximized window comes back maximized.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
    m_lastOpened = window;
    return window;
}

QWidget* WindowManager::window(const QString& identifier) const {
    return m_windows.value(identifier).data();
}

void WindowManager::activate() {
    // A window that was closed or destroyed stays that way; this does not reopen it.
    if (m_lastOpened != nullptr && m_lastOpened->isVisible()) {
        m_lastOpened->raise();
        m_lastOpened->activateWindow();
    }
}

// The lambdas hold the model by reference and run at a window's first open, so the model must
// still exist then. No view is built here.
void defineApplicationWindows(WindowManager& windows, app::AppModel& model) {
    windows.define(QString::fromLatin1(WindowManager::kHistory),
                   {QStringLiteral("Sync History"), QStringLiteral("history"), QSize(640, 420),
                    false, [&model] { return new HistoryView(model); }});
    windows.define(QString::fromLatin1(WindowManager::kPreview),
                   {QStringLiteral("Preview"), QStringLiteral("preview"), QSize(640, 480), false,
                    [&model] { return new PreviewView(model); }});
    windows.define(QString::fromLatin1(WindowManager::kSettings),
                   {QStringLiteral("Settings"), QStringLiteral("Harborline_Settings"),
                    QSize(SettingsView::kWidth, SettingsView::kHeight), true,
                    [&model] { return new SettingsView(model); }});
    windows.define(QString::fromLatin1(WindowManager::kRestore),
                   {QStringLiteral("Restore Files"), QStringLiteral("restore"), QSize(900, 560),
                    false, [&model] { return new RestoreView(model); }});
}

}  // namespace harborline::ui
