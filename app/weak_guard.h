// Handlers that a long-lived object (the application model) gives to others — the main queue,
// background work, the volume monitor, the folder watcher — must neither keep that object alive
// nor touch it once it is gone: a handler that arrives after its owner died does nothing.
//
// Two ways to get there, both built on std::weak_ptr:
// - The owner lives in a std::shared_ptr: `weakly(owner, handler)` gives a callable that holds
//   the owner weakly and, while the owner still exists, calls `handler(owner&, arguments...)`,
//   keeping the owner alive for the length of that one call.
// - The owner is not shared: it keeps a `LifetimeGuard` member (declared last, so it dies first)
//   and registers `m_guard.wrap(handler)`. That callable does nothing once the guard is gone.
//   It does not keep the owner alive while it runs, so it must run on the thread that destroys
//   the owner (the main thread), which is where all of the model's handlers run anyway.
//
// Handlers return nothing: a call that found its owner gone has no value to give.
#pragma once

#include <memory>
#include <utility>

namespace harborline::app {

template <typename Owner, typename Handler>
auto weakly(const std::shared_ptr<Owner>& owner, Handler handler) {
    return [weakOwner = std::weak_ptr<Owner>(owner),
            handler = std::move(handler)](auto&&... arguments) mutable {
        if (const std::shared_ptr<Owner> strongOwner = weakOwner.lock()) {
            handler(*strongOwner, std::forward<decltype(arguments)>(arguments)...);
        }
    };
}

class LifetimeGuard {
public:
    LifetimeGuard() : m_alive(std::make_shared<char>(0)) {}
    LifetimeGuard(const LifetimeGuard&) = delete;
    LifetimeGuard& operator=(const LifetimeGuard&) = delete;

    // Wraps `handler` so that it runs only while this guard exists. Call the result on the
    // thread that destroys the guard's owner.
    template <typename Handler>
    auto wrap(Handler handler) const {
        return [alive = std::weak_ptr<char>(m_alive),
                handler = std::move(handler)](auto&&... arguments) mutable {
            if (!alive.expired()) {
                handler(std::forward<decltype(arguments)>(arguments)...);
            }
        };
    }

private:
    std::shared_ptr<char> m_alive;
};

}  // namespace harborline::app
