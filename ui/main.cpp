// harborline: the desktop application. One instance per user session: a second launch brings the
// running one's panel forward and ends. The session's autostart entry starts it with
// "--autostart", which tells a start at login from one by the user.
#include <QApplication>

#include "app/xdg_autostart.h"
#include "platform/process_memory.h"
#include "ui/harborline_app.h"
#include "ui/single_instance.h"

int main(int argc, char** argv) {
    // Idle in the tray most of the day, the application keeps one allocator pool: the threads of
    // a sync would otherwise each leave a pool of their own behind.
    harborline::platform::limitAllocatorPools(1);
    harborline::platform::handLargeBlocksBackWhenFreed();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Harborline"));
    QApplication::setApplicationDisplayName(QStringLiteral("Harborline"));
    QApplication::setDesktopFileName(QStringLiteral("org.harborline.Harborline"));
    // Closing a window never ends Harborline: it lives in the tray.
    QApplication::setQuitOnLastWindowClosed(false);

    harborline::ui::SingleInstance instance(harborline::ui::SingleInstance::defaultSocketPath());
    if (!instance.claim()) {
        return 0;
    }
    using harborline::ui::HarborlineApp;
    const bool atLogin = QApplication::arguments().contains(
        QString::fromLatin1(harborline::app::kAutostartArgument));
    HarborlineApp harborline(atLogin ? HarborlineApp::Launch::atLogin
                                     : HarborlineApp::Launch::byUser);
    QObject::connect(&instance, &harborline::ui::SingleInstance::activationRequested, &harborline,
                     &HarborlineApp::showPanel);
    return QApplication::exec();
}
