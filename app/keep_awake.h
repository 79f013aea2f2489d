// Keeps the computer awake while Harborline works on the drive (a sync, a restore, a check of the
// backup), through the desktop's `SleepInhibitor`, when the user's setting asks for it: the locks
// are taken when the first work starts and given back when the last one ends, however it ends. When the system is about to sleep anyway (the
// user asked), `onSleep` stops the work cleanly, which ends it and so releases the locks and lets
// the sleep go ahead; after waking, `onWake` asks for the interrupted work again.
//
// Threads: main thread only. Requires: the inhibitor (when given) and the state outlive this
// object.
#pragma once

#include <functional>
#include <string>

#include "app/model_state.h"
#include "app/sleep_inhibitor.h"

namespace harborline::app {

class KeepAwake final : public SleepInhibitor::Observer {
  public:
    // Without an inhibitor nothing is ever held.
    KeepAwake(SleepInhibitor* inhibitor, const ModelState& state);
    ~KeepAwake() override;
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    std::function<void()> onSleep = [] {};  // stop the work now
    std::function<void()> onWake = [] {};   // the work stopped for the sleep may go on

    // Work on the drive starts, described for the system by `reason` ("Backing up to Backup").
    // Works may overlap (a restore during a sync): each start is matched by one end.
    void workStarted(const std::string& reason);
    // One work that started ended (completed, stopped or failed); the locks go with the last.
    void workEnded();

    void systemWillSleep() override;
    void systemDidWake() override;

  private:
    SleepInhibitor* m_inhibitor;
    const ModelState& m_state;
    int m_working = 0;  // works started and not ended
    bool m_stoppedForSleep = false;
};

}  // namespace harborline::app
