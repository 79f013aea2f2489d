// The observed state on its own: each assignment is announced only when it changed the value,
// an observer may leave while it hears a change, and an empty run leaves the history as it was,
// unsaved. (Loading, saving and the status rules are tested through the model in
// app_model_state_test.cpp.)
#include "app/model_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/support/model_testbed.h"

namespace harborline::app {
namespace {

using testing::ModelTestbed;

// Notes each announced field in order, then runs the optional hook. Recording comes first, so a
// hook that removes this observer still leaves the change it heard in the log.
class FieldLog final : public ModelObserver {
  public:
    void modelChanged(ModelField field) override {
        fields.push_back(field);
        // Calling an empty std::function would throw, and most tests set no hook.
        if (onChange) {
            onChange();
        }
    }
    std::vector<ModelField> fields;
    std::function<void()> onChange;
};

class ModelStateTest : public ::testing::Test {
  protected:
    ModelTestbed bed;
    // Built from the testbed's file system and folders, so it must be declared after the testbed,
    // which then also outlives it.
    ModelState state{bed.fileSystem, bed.settingsFolder(), bed.historyFolder()};
};

TEST_F(ModelStateTest, EachAssignmentIsAnnouncedOnceWhenItChangesTheValue) {
    struct Case {
        const char* name;
        ModelField field;
        std::function<void(ModelState&)> assign;
    };
    const std::vector<Case> cases = {
        {"status", ModelField::status, [](ModelState& s) { s.setStatus(SyncStatus::paused()); }},
        {"isPaused", ModelField::isPaused, [](ModelState& s) { s.setPaused(true); }},
        {"mountedVolume", ModelField::mountedVolume,
         [](ModelState& s) { s.setMountedVolume("/media/Backup"); }},
        {"isPreviewing", ModelField::isPreviewing, [](ModelState& s) { s.setPreviewing(true); }},
        {"launchAtLogin", ModelField::launchAtLogin,
         [](ModelState& s) { s.setLaunchAtLogin(true); }},
        {"settings", ModelField::settings,
         [](ModelState& s) {
             // Changes relative to the current value, so the settings differ whatever the default
             // number of days is.
             AppSettings settings = s.settings();
             settings.retentionDays += 1;
             s.setSettings(settings);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh testbed and state for each case: a value left by an earlier case could turn the
        // assignment into one that changes nothing.
        ModelTestbed testbed;
        ModelState subject(testbed.fileSystem, testbed.settingsFolder(), testbed.historyFolder());
        FieldLog log;
        subject.addObserver(&log);
        c.assign(subject);
        EXPECT_EQ(log.fields, std::vector<ModelField>{c.field});
        // The same value again: nothing to tell.
        if (c.field == ModelField::settings) {
            // Running the settings case again would add another day and be a real change, so the
            // stored value is handed back instead. The other cases assign constants and can simply
            // be repeated.
            subject.setSettings(subject.settings());
        } else {
            c.assign(subject);
        }
        EXPECT_EQ(log.fields, std::vector<ModelField>{c.field});
        // The log is destroyed before the state it observes, so it has to leave first.
        subject.removeObserver(&log);
    }
}

TEST_F(ModelStateTest, AnObserverMayLeaveWhileItHearsAChange) {
    FieldLog leaving;
    FieldLog staying;
    // Removes the observer in the middle of an announcement. The one added after it must still
    // hear that same change, so two changes give one entry here and two in the staying log.
    leaving.onChange = [&] { state.removeObserver(&leaving); };
    state.addObserver(&leaving);
    state.addObserver(&staying);

    state.setPaused(true);
    state.setPaused(false);
    EXPECT_EQ(leaving.fields, std::vector<ModelField>{ModelField::isPaused});
    EXPECT_EQ(staying.fields,
              (std::vector<ModelField>{ModelField::isPaused, ModelField::isPaused}));
    state.removeObserver(&staying);
}

TEST_F(ModelStateTest, ARunWithoutEntriesLeavesTheHistoryUntouchedAndUnsaved) {
    FieldLog log;
    state.addObserver(&log);
    state.recordHistory({});
    EXPECT_TRUE(log.fields.empty());
    EXPECT_EQ(bed.historySaves(), 0);

    // One entry is enough for one announcement and one save, which shows that the zeros above come
    // from the empty list.
    state.recordHistory({HistoryEntry{Uuid::random(), "Documents", SyncReport()}});
    EXPECT_EQ(log.fields, std::vector<ModelField>{ModelField::history});
    EXPECT_EQ(bed.historySaves(), 1);
    state.removeObserver(&log);
}

}  // namespace
}  // namespace harborline::app
