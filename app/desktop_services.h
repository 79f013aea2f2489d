// The desktop services the application core needs, behind small interfaces: ui/ implements them
// with Qt (D-Bus notifications, dialogs), app/ and platform/ with Linux files (autostart entry),
// and tests with scripted doubles (tests/support/desktop_doubles.h). All are called on the main
// thread only, except where a method says otherwise.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/sync_job.h"
#include "engine/sync_planner.h"
#include "engine/sync_report.h"
#include "platform/result.h"

namespace harborline::app {

// A command offered on a notification, such as "Open History": the desktop shows it as a button
// where its notification server offers actions, and calls `perform` on the main thread when the
// user picks it. A desktop without actions shows the notification without its buttons, so what
// an action does must also be reachable from the panel.
struct NotificationAction {
    std::string label;              // the button's text, in title case: "Open History"
    std::function<void()> perform;  // Requires: safe to call after its poster is gone (weakly)
};

// One notification: a title, a body, and the actions the user may choose from, in order.
struct Notification {
    std::string title;
    std::string body;
    std::vector<NotificationAction> actions;
};

// User notifications: one title and one body, shown at once, no sound or badge, with actions
// where the desktop offers them.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Asks for permission to show notifications; the answer is not needed (the desktop drops
    // notifications it does not allow).
    virtual void requestPermission() = 0;
    virtual void post(const std::string& title, const std::string& body) = 0;
    // Posts `notification` with its actions. A notifier that shows no actions posts its title and
    // body, which is what this default does.
    virtual void postNotification(const Notification& notification) {
        post(notification.title, notification.body);
    }
};

// The application's windows, opened by the core when the user picks a notification's action
// ("Open History"). The identifiers are the desktop application's window names.
inline constexpr char kHistoryWindow[] = "history";
inline constexpr char kSettingsWindow[] = "settings";
inline constexpr char kPreviewWindow[] = "preview";
inline constexpr char kRestoreWindow[] = "restore";

class WindowOpener {
public:
    virtual ~WindowOpener() = default;
    // Shows the window `identifier` and brings it to the front.
    virtual void openWindow(const std::string& identifier) = 0;
};

// The action `label` that opens the window `identifier` through `windows`; none without
// `windows` (a core without windows offers no action). Requires: `windows` outlives the
// notifications posted with the action.
inline std::vector<NotificationAction> openWindowAction(WindowOpener* windows,
                                                        const std::string& label,
                                                        const std::string& identifier) {
    if (windows == nullptr) return {};
    return {{label, [windows, identifier] { windows->openWindow(identifier); }}};
}

// Starting Harborline when the user logs in.
class LoginItems {
public:
    virtual ~LoginItems() = default;
    virtual Result<void> registerItem() = 0;
    virtual Result<void> unregisterItem() = 0;
    // Whether the application is registered and enabled to start at login.
    virtual bool isEnabled() const = 0;
    // Brings an enabled item written by an earlier release up to date (how it starts the
    // program); leaves a disabled or missing one alone. Nothing to do where items never change.
    virtual Result<void> refreshItem() { return success(); }
};

// Modal folder choosers and alerts. Each call blocks until the user answers.
class Dialogs {
public:
    struct FolderRequest {
        std::string prompt;   // the confirming button's text
        std::string message;  // the explanation shown above the folders
        bool allowsMultipleSelection = false;
        // The user may make a new folder in the chooser, by its button or by typing a new name.
        bool canCreateDirectories = false;
        // The chooser opens where the mounted drives are rather than in the home folder.
        bool startsAtDrives = false;
    };

    virtual ~Dialogs() = default;
    // The chosen folders' absolute paths, or nothing when the user cancelled.
    virtual std::optional<std::vector<std::string>> chooseFolders(const FolderRequest& request) = 0;
    // Shows an alert with one default button.
    virtual void showAlert(const std::string& messageText, const std::string& informativeText) = 0;
};

// What the model asks of the sync engine, so that tests can stand in for it. The real one
// (`EngineSyncRunner`) calls `SyncEngine`. Both calls run on a worker thread.
class SyncRunner {
public:
    using ProgressHandler = std::function<void(const SyncProgress&)>;
    virtual ~SyncRunner() = default;
    virtual SyncReport run(const SyncJob& job, const ProgressHandler& progress,
                           std::stop_token stopToken) = 0;
    virtual Result<SyncPlan> preview(const SyncJob& job) = 0;
};

}  // namespace harborline::app
