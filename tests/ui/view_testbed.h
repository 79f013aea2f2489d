// What the window tests share: a started `AppModel` on the test doubles (ModelTestbed), with the
// backup drive connected unless a test says otherwise, and a way to leave a picture of a window
// in the build folder (HARBORLINE_SCREENSHOT_DIR) for people to look at.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_model.h"
#include "tests/support/model_testbed.h"

namespace harborline::testing {

class ViewTestbed {
  public:
    // Stores settings with a drive and one pair per name (then `edit`s them), builds the model and
    // starts it; the sync that start-up asks for has ended when this returns.
    void start(const std::vector<std::string>& pairNames, bool connectDrive = true,
               const std::function<void(app::AppSettings&)>& edit = {}) {
        app::AppSettings settings = doubles.settingsWithPairs(pairNames);
        if (edit) {
            edit(settings);
        }
        doubles.storeSettings(settings);
        if (connectDrive) {
            doubles.connectDrive();
        }
        model = doubles.makeModel();
        model->start();
        ASSERT_TRUE(doubles.runUntil([this] { return !model->hasSyncTask(); }));
    }

    // Builds and starts a model on whatever the testbed holds (nothing stored: first launch).
    void startEmpty() {
        model = doubles.makeModel();
        model->start();
        ASSERT_TRUE(doubles.runUntil([this] { return !model->hasSyncTask(); }));
    }

    // Runs the queue (and waits for worker threads) until the running preview has ended.
    void finishPreview() {
        ASSERT_TRUE(doubles.runUntil([this] { return !model->isPreviewing(); }));
    }

    ModelTestbed doubles;
    std::shared_ptr<app::AppModel> model;
};

// Shows `widget` at `size` off screen, lets it lay itself out and saves what it draws as
// <build folder>/screenshots/<fileName>. Returns whether the file was written.
inline bool saveScreenshot(QWidget& widget, const QString& fileName, QSize size = {}) {
    if (size.isValid()) {
        widget.resize(size);
    }
    widget.show();
    QApplication::processEvents();
#ifdef HARBORLINE_SCREENSHOT_DIR
    const QString folder = QStringLiteral(HARBORLINE_SCREENSHOT_DIR);
#else
    const QString folder = QDir::current().filePath(QStringLiteral("screenshots"));
#endif
    QDir().mkpath(folder);
    return widget.grab().save(QDir(folder).filePath(fileName), "PNG");
}

}  // namespace harborline::testing
