#include "app/weak_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "tests/support/manual_queue.h"

namespace harborline::app {
namespace {

struct Model {
    std::vector<int> received;
};

TEST(WeakGuardTest, WeaklyCallsTheHandlerOnlyWhileTheOwnerExistsAndDoesNotKeepItAlive) {
    auto model = std::make_shared<Model>();
    std::function<void(int)> handler =
        weakly(model, [](Model& self, int value) { self.received.push_back(value); });
    EXPECT_EQ(model.use_count(), 1);

    handler(1);
    handler(2);
    EXPECT_EQ(model->received, (std::vector<int>{1, 2}));

    std::weak_ptr<Model> watch = model;
    model.reset();
    EXPECT_TRUE(watch.expired());
    handler(3);  // must not touch the destroyed model
}

TEST(WeakGuardTest, WeaklyKeepsTheOwnerAliveForTheLengthOfOneCall) {
    auto model = std::make_shared<Model>();
    std::shared_ptr<Model>* holder = &model;
    bool aliveDuringCall = false;
    auto handler = weakly(model, [&](Model& self) {
        holder->reset();  // the last outside reference goes away in the middle of the call
        self.received.push_back(7);
        aliveDuringCall = self.received.size() == 1;
    });
    handler();
    EXPECT_TRUE(aliveDuringCall);
    EXPECT_EQ(model, nullptr);
}

// An owner that is not held by a shared pointer posts a guarded task and is gone before it runs.
class Owner {
public:
    Owner(MainQueue& queue, int& counter) : m_queue(queue), m_counter(counter) {}
    void schedule() {
        m_queue.post(m_guard.wrap([this] { ++m_counter; }));
    }

private:
    MainQueue& m_queue;
    int& m_counter;
    LifetimeGuard m_guard;
};

TEST(WeakGuardTest, LifetimeGuardDropsTasksWhoseOwnerIsGone) {
    testing::ManualQueue queue;
    int counter = 0;
    {
        Owner owner(queue, counter);
        owner.schedule();
        queue.runUntilIdle();
        EXPECT_EQ(counter, 1);
        owner.schedule();
    }
    EXPECT_EQ(queue.runUntilIdle(), 1u);
    EXPECT_EQ(counter, 1);
}

}  // namespace
}  // namespace harborline::app
