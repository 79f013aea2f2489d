// The one QApplication of the ui tests, made on first use on the offscreen platform, so that
// widgets, dialogs and timers work without a display. Every ui test that needs Qt calls this
// first; it hands back the existing application when one is already there.
#pragma once

#include <QApplication>

namespace harborline::testing {

inline QApplication& qtApplication() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return *existing;
    }
    static int argc = 3;
    static char name[] = "ui_tests";
    static char option[] = "-platform";
    static char platform[] = "offscreen";
    static char* argv[] = {name, option, platform, nullptr};
    // Never destroyed: tearing Qt down among the process's static objects is not safe, and the
    // process ends right after the tests.
    static auto* application = new QApplication(argc, argv);
    return *application;
}

}  // namespace harborline::testing
