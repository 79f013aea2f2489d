/*
 * Counts overlapping works and holds the inhibitor's lock until the last one ends, while sleep and
 * wake signals are passed on only for work that was running when the sleep came.
 */
#include "app/keep_awake.h"

namespace harborline::app {

KeepAwake::KeepAwake(SleepInhibitor* inhibitor, const ModelState& state)
    : m_inhibitor(inhibitor), m_state(state) {
    if (m_inhibitor != nullptr) {
        m_inhibitor->setObserver(this);
    }
}

KeepAwake::~KeepAwake() {
    if (m_inhibitor != nullptr) {
        m_inhibitor->setObserver(nullptr);
        m_inhibitor->release();
    }
}

void KeepAwake::workStarted(const std::string& reason) {
    ++m_working;
    // The setting is read at each start, so turning it on takes effect with the next work.
    // Releasing does not ask it, so a lock taken before it was turned off is still given back.
    if (m_inhibitor != nullptr && m_state.settings().keepAwake) {
        m_inhibitor->hold(reason);
    }
}

void KeepAwake::workEnded() {
    m_working = m_working > 0 ? m_working - 1 : 0;
    if (m_working == 0 && m_inhibitor != nullptr) {
        m_inhibitor->release();
    }
}

void KeepAwake::systemWillSleep() {
    if (m_working > 0) {
        m_stoppedForSleep = true;
        onSleep();
    }
}

void KeepAwake::systemDidWake() {
    if (m_stoppedForSleep) {
        m_stoppedForSleep = false;
        onWake();
    }
}

}  // namespace harborline::app
