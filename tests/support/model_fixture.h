// The test fixture most model tests share: a `ModelTestbed`, the settings a model was started
// with, the model, and the usual way to start it and to let its syncs end.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_model.h"
#include "app/app_settings.h"
#include "tests/support/model_testbed.h"

namespace harborline::testing {

class ModelFixture : public ::testing::Test {
  protected:
    enum class Drive { connected, away };

    // Stores one enabled pair per name (as `edit` changes them), connects the drive unless told
    // otherwise, and starts a model on them; start-up requests a `connected` sync, which has not
    // run yet.
    void startModel(const std::vector<std::string>& pairs = {"Documents"},
                    const std::function<void(app::AppSettings&)>& edit = {},
                    Drive drive = Drive::connected) {
        settings = bed.settingsWithPairs(pairs);
        if (edit) {
            edit(settings);
        }
        bed.storeSettings(settings);
        if (drive == Drive::connected) {
            bed.connectDrive();
        }
        model = bed.makeModel();
        model->start();
    }
    // Runs the queue until no sync task is left (follow-up runs included).
    void finishSyncs() {
        ASSERT_TRUE(bed.runUntil([&] { return !model->hasSyncTask(); }));
    }

    ModelTestbed bed;
    app::AppSettings settings;
    std::shared_ptr<app::AppModel> model;
};

}  // namespace harborline::testing
