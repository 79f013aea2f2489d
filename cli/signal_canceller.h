// SIGINT and SIGTERM cancel a command cooperatively: they are blocked in every thread and taken by
// one waiting thread, which asks the work to stop through a stop source. Build it before any other
// thread starts, on the main thread.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <stop_token>
#include <thread>

namespace harborline::cli {

class SignalCanceller {
  public:
    explicit SignalCanceller(std::stop_source& stopSource) {
        sigemptyset(&m_signals);
        sigaddset(&m_signals, SIGINT);
        sigaddset(&m_signals, SIGTERM);
        sigaddset(&m_signals, SIGUSR2);  // only ever sent by the destructor, to end the waiter
        pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
        m_waiter = std::jthread([this, &stopSource](std::stop_token) {
            int received = 0;
            while (sigwait(&m_signals, &received) == 0) {
                if (received == SIGUSR2) {
                    return;  // shutting down
                }
                stopSource.request_stop();
            }
        });
    }
    ~SignalCanceller() { pthread_kill(m_waiter.native_handle(), SIGUSR2); }
    SignalCanceller(const SignalCanceller&) = delete;
    SignalCanceller& operator=(const SignalCanceller&) = delete;

  private:
    sigset_t m_signals{};
    std::jthread m_waiter;
};

}  // namespace harborline::cli
