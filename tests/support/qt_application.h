// The one QApplication of the ui tests, made on first use on the offscreen platform, so that
// widgets, dialogs and timers work without a display. Every ui test that needs Qt calls this
// first; it hands back the existing application when one is already there. The application made
// here ends once all tests have run, before the process's static objects go, which Qt needs to
// tear down cleanly.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace harborline::testing {

class QtApplicationEnvironment final : public ::testing::Environment {
  public:
    static QApplication& application() {
        if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
            return *existing;
        }
        static int argc = 3;
        static char name[] = "ui_tests";
        static char option[] = "-platform";
        static char platform[] = "offscreen";
        static char* argv[] = {name, option, platform, nullptr};
        made() = std::make_unique<QApplication>(argc, argv);
        return *made();
    }

    void TearDown() override { made().reset(); }

  private:
    static std::unique_ptr<QApplication>& made() {
        static std::unique_ptr<QApplication> application;
        return application;
    }
};

// Registered once for the whole test program, whichever test files include this.
inline ::testing::Environment* const kQtApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

inline QApplication& qtApplication() { return QtApplicationEnvironment::application(); }

}  // namespace harborline::testing
