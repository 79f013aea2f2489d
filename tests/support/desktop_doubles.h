// Doubles of the desktop services of app/desktop_services.h, for tests of the application model
// and of the user interface on top of it:
// - `RecordingNotifier` keeps every notification posted (title and body, and apart with its
//   actions, which a test can run) and permission requests.
// - `RecordingWindows` keeps the windows notifications' actions opened.
// - `FakeLoginItems` is a login item whose state, failure and "waiting for approval" a test sets.
// - `ScriptedDialogs` answers folder choosers from a script (cancel when nothing is scripted) and
//   keeps the requests and alerts it was shown.
// - `FakeSyncRunner` stands in for the engine: each run reports the progress and returns the
//   report scripted for its pair folder name; while the runner is held, a run waits after its
//   progress until the test releases it or the run's stop token is triggered, so a test sees a
//   sync "in flight" and can cancel it.
//
// Threads: the notifier, login items and dialogs are main-thread objects, as their interfaces
// are. The runner's `run` and `preview` are called on worker threads; every method of it is safe
// from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "app/desktop_services.h"
#include "app/sleep_inhibitor.h"

namespace harborline::testing {

class RecordingNotifier final : public app::Notifier {
  public:
    struct Notification {
        std::string title;
        std::string body;

        bool operator==(const Notification&) const = default;
        // Shown in test failures as its two texts.
        friend void PrintTo(const Notification& notification, std::ostream* out) {
            *out << "{\"" << notification.title << "\", \"" << notification.body << "\"}";
        }
    };

    void requestPermission() override { ++permissionRequests; }
    void post(const std::string& title, const std::string& body) override {
        postNotification({title, body, {}});
    }
    void postNotification(const app::Notification& notification) override {
        notifications.push_back({notification.title, notification.body});
        posted.push_back(notification);
    }
    // The labels of the actions of notification `index`, in order.
    std::vector<std::string> actionLabels(std::size_t index) const;
    // Runs the action `label` of notification `index`, as the user's pick on the desktop does;
    // false when it has no such action.
    bool perform(std::size_t index, const std::string& label) const;

    int permissionRequests = 0;
    std::vector<Notification> notifications;  // in the order posted
    std::vector<app::Notification> posted;    // the same, with their actions
};

// Records the windows a notification's action opened, in order.
class RecordingWindows final : public app::WindowOpener {
  public:
    void openWindow(const std::string& identifier) override { opened.push_back(identifier); }
    std::vector<std::string> opened;
};

// Records what is held; the test plays the system with `sleep` and `wake`.
class FakeSleepInhibitor final : public app::SleepInhibitor {
  public:
    void setObserver(Observer* newObserver) override { observer = newObserver; }
    void hold(const std::string& reason) override {
        if (!held) {
            held = true;
            reasons.push_back(reason);
        }
    }
    void release() override { held = false; }

    void sleep() {
        if (observer != nullptr) observer->systemWillSleep();
    }
    void wake() {
        if (observer != nullptr) observer->systemDidWake();
    }

    Observer* observer = nullptr;
    bool held = false;
    std::vector<std::string> reasons;  // of every hold that took the locks
};

class FakeLoginItems final : public app::LoginItems {
  public:
    Result<void> registerItem() override;
    Result<void> unregisterItem() override;
    bool isEnabled() const override { return enabled; }

    // The state `isEnabled` reports.
    bool enabled = false;
    // What a successful `registerItem` leaves `enabled` at: false stands for a desktop that
    // waits for the user's approval.
    bool enabledAfterRegister = true;
    // When set, every register and unregister call fails with it and changes nothing.
    std::optional<Error> failure;
    int registerCalls = 0;
    int unregisterCalls = 0;
};

class ScriptedDialogs final : public app::Dialogs {
  public:
    struct Alert {
        std::string messageText;
        std::string informativeText;

        bool operator==(const Alert&) const = default;
        // Shown in test failures as its two texts.
        friend void PrintTo(const Alert& alert, std::ostream* out) {
            *out << "{\"" << alert.messageText << "\", \"" << alert.informativeText << "\"}";
        }
    };

    // The next `chooseFolders` answers these folders (in this order).
    void answerFolders(std::vector<std::string> paths) {
        m_answers.push_back({false, std::move(paths)});
    }
    // The next `chooseFolders` is cancelled by the user.
    void answerCancel() { m_answers.push_back({true, {}}); }

    // Answers from the script, first scripted first; cancelled when nothing is scripted.
    std::optional<std::vector<std::string>> chooseFolders(const FolderRequest& request) override;
    void showAlert(const std::string& messageText, const std::string& informativeText) override {
        alerts.push_back({messageText, informativeText});
    }

    std::vector<FolderRequest> requests;  // every chooser shown, in order
    std::vector<Alert> alerts;            // every alert shown, in order

  private:
    struct Answer {
        bool cancelled = false;
        std::vector<std::string> paths;
    };
    std::deque<Answer> m_answers;
};

class FakeSyncRunner final : public app::SyncRunner {
  public:
    struct Script {
        // Handed to the progress handler in order, before the run waits or ends.
        std::vector<SyncProgress> progress = {};
        // Returned when the run is not stopped; `started` and `finished` are filled in with the
        // current time when left at 0 and none.
        SyncReport report = {};
        // Returned when the run is stopped (while held, or before it began); by default a
        // `cancelled` report that changed nothing.
        std::optional<SyncReport> cancelledReport = std::nullopt;
    };

    // Runs of the pair folder `pairFolderName` follow `script`; runs of other pairs return a
    // `completed` report that did nothing.
    void setScript(const std::string& pairFolderName, Script script);
    // Previews of `pairFolderName` answer `plan`; others answer an empty plan.
    void setPreview(const std::string& pairFolderName, Result<SyncPlan> plan);

    // From now on every run waits after its progress until `release` or its stop token.
    void hold();
    // Lets every waiting run end and stops holding.
    void release();

    SyncReport run(const SyncJob& job, const ProgressHandler& progress,
                   std::stop_token stopToken) override;
    Result<SyncPlan> preview(const SyncJob& job) override;

    // Runs that have begun (ended or not), runs waiting to be released, runs that ended stopped.
    std::size_t runCount() const;
    std::size_t waitingCount() const;
    std::size_t stoppedCount() const;
    // The jobs of every run and preview begun, in order.
    std::vector<SyncJob> runJobs() const;
    std::vector<SyncJob> previewJobs() const;

  private:
    mutable std::mutex m_mutex;
    std::condition_variable_any m_released;
    std::map<std::string, Script> m_scripts;
    std::map<std::string, Result<SyncPlan>> m_previews;
    bool m_holding = false;
    std::size_t m_releaseCount = 0;
    std::size_t m_waiting = 0;
    std::size_t m_stopped = 0;
    std::vector<SyncJob> m_runJobs;
    std::vector<SyncJob> m_previewJobs;
};

}  // namespace harborline::testing
