// The application core's main queue on Qt's event loop. Tasks posted from any thread run on the
// thread that owns this object (the GUI thread); delayed tasks use single-shot timers.
#pragma once

#include <QObject>
#include <QTimer>
#include <mutex>
#include <unordered_map>

#include "app/main_queue.h"

namespace harborline::ui {

class QtMainQueue final : public QObject, public app::MainQueue {
    Q_OBJECT
public:
    explicit QtMainQueue(QObject* parent = nullptr);

    void post(Task task) override;
    TaskId postAfter(Clock::duration delay, Task task) override;
    void cancel(TaskId id) override;
    Clock::time_point now() const override;

private:
    std::unordered_map<TaskId, QTimer*> m_timers;
    TaskId m_nextId = 1;
};

}  // namespace harborline::ui
