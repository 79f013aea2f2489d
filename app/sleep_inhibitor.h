// Keeping the computer awake while Harborline writes to or reads from the backup drive: a sleep in
// the middle of a sync leaves the run cut off and the drive possibly half written.
//
// While held, the system does not go to sleep by itself for being idle, and a sleep the user asks
// for (the lid, the menu) waits a few seconds: the observer hears `systemWillSleep` and stops the
// work cleanly, and the work's end releases the locks, which lets the sleep go ahead. A sleep is
// never refused outright: a laptop closed in a bag must still sleep.
//
// ui/ implements it with logind's inhibitor locks on the system bus (ui/logind_inhibitor.h);
// without logind, nothing is held and nothing breaks. Main thread only.
#pragma once

#include <string>

namespace harborline::app {

class SleepInhibitor {
public:
    class Observer {
    public:
        virtual ~Observer() = default;
        // The system is about to sleep while the locks are held: stop the work and release.
        virtual void systemWillSleep() = 0;
        // The system woke from sleep (whether or not anything was held).
        virtual void systemDidWake() = 0;
    };

    virtual ~SleepInhibitor() = default;

    // Requires: `observer` outlives the inhibitor or is replaced first; nullptr hears nothing.
    virtual void setObserver(Observer* observer) = 0;
    // Takes the locks, with `reason` for the system to show ("Backing up Documents"). Holding
    // already: nothing changes.
    virtual void hold(const std::string& reason) = 0;
    // Gives the locks back at once; nothing held: nothing happens.
    virtual void release() = 0;
};

}  // namespace harborline::app
