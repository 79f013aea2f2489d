// `StatusTray`: Harborline's presence on the desktop. A tray icon (StatusNotifierItem or the
// XEmbed tray, whichever the session offers) shows the status icon of the model and redraws it on
// every change of the status; clicking it opens the panel (`MenuContent`) as a popup beside the
// icon, or at the pointer when the tray does not say where the icon is. A session without a tray
// gets the panel as a small ordinary window instead, until a tray appears (`trayAppeared`). So
// does a Wayland session with a tray (KDE Plasma, GNOME with the AppIndicator extension): Wayland
// lets no window choose its place on the screen and no popup open without a parent window, so
// there the panel is a window of its own that the compositor places, opened and closed by the
// icon.
//
// Ownership and threads: the tray owns the panel. The main thread only.
#pragma once

#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>

#include "app/app_model.h"
#include "ui/menu_content.h"

class QSystemTrayIcon;
class QWidget;

namespace harborline::ui {

class ModelSignals;

// The tray's picture of the icon `name` (see ui/tinted_icon.h): dark, with a light outline, so
// that it reads on light and dark panels alike.
QPixmap trayIconPixmap(const char* name, int size, qreal devicePixelRatio = 1.0);

class StatusTray final : public QObject {
    Q_OBJECT
  public:
    // `trayAvailable` tells whether the session has a tray (QSystemTrayIcon's answer in the
    // application). Requires: the model outlives the tray.
    StatusTray(app::AppModel& model, MenuContext context, bool trayAvailable,
               QObject* parent = nullptr);
    ~StatusTray() override;
    StatusTray(const StatusTray&) = delete;
    StatusTray& operator=(const StatusTray&) = delete;

    // Whether the panel opens from a tray icon (true) or at start (false).
    bool hasTray() const { return m_trayAvailable; }
    // A tray appeared in a session that had none: the icon goes there, and the panel becomes its
    // popup (hidden, if it was open as a window). Nothing when there was a tray already.
    void trayAppeared();
    // Whether the panel is a popup placed beside the icon (true) or a window of its own (false).
    bool panelIsPopup() const { return m_popup; }
    // Whether a session on the Qt platform `platformName` ("xcb", "wayland", "wayland-egl", ...)
    // may place a parentless popup at a position of the screen: not on Wayland.
    static bool allowsPopupAtPosition(const QString& platformName);
    // Shows the panel beside the tray icon, or as its own window without a tray, and brings it
    // forward.
    void showPanel();
    void hidePanel();
    // Opens the panel when it is hidden and hides it when it is shown, as a click on the icon does.
    void togglePanel();

    QWidget* panel() const { return m_panel; }
    MenuContent* content() const { return m_content; }
    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }
    // The name of the icon the tray shows now.
    const char* iconName() const { return m_iconName; }

    // Where the popup's top-left corner goes: centred below an icon in the upper half of the
    // screen, above one in the lower half, and at the pointer when the icon's geometry is empty;
    // always inside `screenArea`.
    static QPoint panelPosition(const QRect& iconGeometry, const QPoint& cursor,
                                const QSize& panelSize, const QRect& screenArea);

  private:
    void refreshIcon();
    // Frames the panel as a popup beside the icon or as a window of its own.
    void shapePanel();

    app::AppModel& m_model;
    bool m_trayAvailable;
    bool m_popup;
    ModelSignals* m_signals;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QWidget* m_panel = nullptr;
    MenuContent* m_content = nullptr;
    const char* m_iconName = "";
};

}  // namespace harborline::ui
