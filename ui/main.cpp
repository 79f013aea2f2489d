// harborline: the desktop application. One instance per user session: a second launch brings the
// running one's panel forward and ends.
#include <QApplication>

#include "ui/harborline_app.h"
#include "ui/single_instance.h"

int main(int argc, char** argv) {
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
    harborline::ui::HarborlineApp harborline;
    QObject::connect(&instance, &harborline::ui::SingleInstance::activationRequested, &harborline,
                     &harborline::ui::HarborlineApp::showPanel);
    return QApplication::exec();
}
