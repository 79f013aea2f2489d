// Widget tests need one QApplication for the whole test program. It is made on first use, on
// Qt's offscreen platform (no display needed, the same pixels on every machine), and lives until
// the process ends.
#pragma once

#include <QApplication>

namespace harborline::testing {

inline void ensureQtApplication() {
    if (QApplication::instance() != nullptr) {
        return;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // NOLINT: deliberately never destroyed
}

}  // namespace harborline::testing
