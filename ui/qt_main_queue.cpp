/*
 * Runs tasks through Qt's event loop: plain ones as queued calls, delayed ones on single-shot
 * timers kept by id until they fire or are cancelled. The timer map has no lock, so delayed calls
 * and cancels belong on this object's thread.
 */
#include "ui/qt_main_queue.h"

#include <QMetaObject>
#include <chrono>

namespace harborline::ui {

QtMainQueue::QtMainQueue(QObject* parent) : QObject(parent) {}

void QtMainQueue::post(Task task) {
    // A queued call is delivered by this object's thread even when posted from a worker.
    QMetaObject::invokeMethod(this, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

app::MainQueue::TaskId QtMainQueue::postAfter(Clock::duration delay, Task task) {
    const TaskId id = m_nextId++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // Rounded up so that a task does not run early: 1.2 ms becomes 2 ms.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    connect(timer, &QTimer::timeout, this, [this, id, timer, task = std::move(task)] {
        // Forgotten before the task runs, so a task that cancels its own id finds nothing.
        m_timers.erase(id);
        timer->deleteLater();
        task();
    });
    m_timers.emplace(id, timer);
    timer->start(static_cast<int>(std::max<long long>(0, milliseconds)));
    return id;
}

void QtMainQueue::cancel(TaskId id) {
    const auto found = m_timers.find(id);
    if (found == m_timers.end()) {
        return;
    }
    found->second->stop();
    found->second->deleteLater();
    m_timers.erase(found);
}

app::MainQueue::Clock::time_point QtMainQueue::now() const { return Clock::now(); }

}  // namespace harborline::ui
