#include "ui/status_tray.h"

#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/model_signals.h"
#include "ui/status_icon.h"
#include "ui/tinted_icon.h"

namespace harborline::ui {
namespace {

// The tray's icon while backups are overdue: the drive with the warning badge.
constexpr char kAttentionIconName[] = "externaldrive.badge.exclamationmark";

}  // namespace

namespace {

// The tray icon is dark with a light outline: readable on light and dark panels alike.
const QColor kTrayGlyph(0x26, 0x2a, 0x30);
const QColor kTrayOutline(0xf4, 0xf6, 0xf8);

QIcon trayIconImage(const char* name) {
    QIcon result;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        for (const qreal ratio : {1.0, 2.0}) {
            result.addPixmap(trayIconPixmap(name, size, ratio));
        }
    }
    return result;
}

// The panel's frame in the popup: a thin line around the content.
constexpr int kPopupFrame = 1;
// Distance between the tray icon and the popup.
constexpr int kGap = 4;

}  // namespace

QPixmap trayIconPixmap(const char* name, int size, qreal devicePixelRatio) {
    // The glyph is drawn a little smaller than the square so that its outline fits inside; the
    // parts are drawn in device pixels, so their ratio is set aside while painting.
    const int pixels = static_cast<int>(std::lround(size * devicePixelRatio));
    const int ring = std::max(1, static_cast<int>(std::lround(devicePixelRatio)));
    QPixmap shape = tintedPixmap(name, kTrayOutline, size - 2, devicePixelRatio);
    QPixmap glyph = tintedPixmap(name, kTrayGlyph, size - 2, devicePixelRatio);
    if (shape.isNull() || glyph.isNull()) {
        return {};
    }
    shape.setDevicePixelRatio(1.0);
    glyph.setDevicePixelRatio(1.0);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        const int origin = (pixels - glyph.width()) / 2;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx != 0 || dy != 0) {
                    painter.drawPixmap(origin + dx * ring, origin + dy * ring, shape);
                }
            }
        }
        painter.drawPixmap(origin, origin, glyph);
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

StatusTray::StatusTray(app::AppModel& model, MenuContext context, bool trayAvailable,
                       QObject* parent)
    : QObject(parent),
      m_model(model),
      m_trayAvailable(trayAvailable),
      m_popup(trayAvailable && allowsPopupAtPosition(QGuiApplication::platformName())),
      m_signals(new ModelSignals(model, this)) {
    auto* frame = new QFrame(nullptr, Qt::Window);
    frame->setObjectName(QStringLiteral("harborlinePanel"));
    frame->setWindowTitle(QStringLiteral("Harborline"));
    auto* layout = new QVBoxLayout(frame);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_content = new MenuContent(model, std::move(context), frame);
    layout->addWidget(m_content);
    m_panel = frame;
    shapePanel();

    m_trayIcon = new QSystemTrayIcon(this);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A left click opens the panel; so does the context click, since the panel is
                // the application's only menu.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
                    togglePanel();
                }
            });
    connect(m_signals, &ModelSignals::statusChanged, this, &StatusTray::refreshIcon);
    connect(m_signals, &ModelSignals::reminderChanged, this, &StatusTray::refreshIcon);
    // The tooltip says what a check or a restore is doing.
    connect(m_signals, &ModelSignals::workChanged, this, &StatusTray::refreshIcon);
    refreshIcon();
    m_trayIcon->show();
}

StatusTray::~StatusTray() { delete m_panel; }

void StatusTray::shapePanel() {
    auto* frame = static_cast<QFrame*>(m_panel);
    frame->setWindowFlags(m_popup ? Qt::Popup : Qt::Window);
    const int margin = m_popup ? kPopupFrame : 0;
    frame->setFrameShape(m_popup ? QFrame::StyledPanel : QFrame::NoFrame);
    frame->setLineWidth(kPopupFrame);
    frame->layout()->setContentsMargins(margin, margin, margin, margin);
}

void StatusTray::trayAppeared() {
    if (m_trayAvailable) {
        return;
    }
    m_trayAvailable = true;
    m_popup = allowsPopupAtPosition(QGuiApplication::platformName());
    // The window gives way to the icon: the panel becomes the icon's popup, closed until clicked.
    m_panel->hide();
    shapePanel();
    // Shown while there was no tray, the icon is shown again to be put into the new one.
    m_trayIcon->hide();
    m_trayIcon->show();
}

void StatusTray::refreshIcon() {
    const app::SyncStatus& status = m_model.status();
    // Overdue backups ask for attention with the warning icon, unless a sync is on its way.
    const bool attention = m_model.reminder().has_value() && !status.isSyncing();
    const char* name = attention ? kAttentionIconName : statusIconName(status);
    if (name != m_iconName) {
        m_iconName = name;
        m_trayIcon->setIcon(trayIconImage(name));
    }
    m_trayIcon->setToolTip(QStringLiteral("Harborline: ") +
                           QString::fromStdString(attention ? *m_model.reminder()
                                                            : m_model.statusText()));
}

void StatusTray::showPanel() {
    m_content->refresh();
    m_panel->adjustSize();
    if (m_popup) {
        const QRect iconGeometry = m_trayIcon->geometry();
        const QPoint cursor = QCursor::pos();
        const QPoint anchor = iconGeometry.isEmpty() ? cursor : iconGeometry.center();
        QScreen* screen = QGuiApplication::screenAt(anchor);
        if (screen == nullptr) {
            screen = QGuiApplication::primaryScreen();
        }
        const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
        m_panel->move(panelPosition(iconGeometry, cursor, m_panel->size(), area));
    }
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}

void StatusTray::hidePanel() { m_panel->hide(); }

void StatusTray::togglePanel() {
    if (m_panel->isVisible()) {
        hidePanel();
    } else {
        showPanel();
    }
}

bool StatusTray::allowsPopupAtPosition(const QString& platformName) {
    return !platformName.startsWith(QLatin1String("wayland"));
}

QPoint StatusTray::panelPosition(const QRect& iconGeometry, const QPoint& cursor,
                                 const QSize& panelSize, const QRect& screenArea) {
    QPoint position;
    if (iconGeometry.isEmpty()) {
        position = cursor;
    } else {
        const bool upperHalf =
            screenArea.isEmpty() || iconGeometry.center().y() < screenArea.center().y();
        position.setX(iconGeometry.center().x() - panelSize.width() / 2);
        position.setY(upperHalf ? iconGeometry.bottom() + 1 + kGap
                                : iconGeometry.top() - kGap - panelSize.height());
    }
    if (!screenArea.isEmpty()) {
        position.setX(
            std::clamp(position.x(), screenArea.left(),
                       std::max(screenArea.left(), screenArea.right() + 1 - panelSize.width())));
        position.setY(
            std::clamp(position.y(), screenArea.top(),
                       std::max(screenArea.top(), screenArea.bottom() + 1 - panelSize.height())));
    }
    return position;
}

}  // namespace harborline::ui
