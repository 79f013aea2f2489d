// What every harborline-sync command shares: its error line, how it reads paths from the command
// line, and how SIGINT and SIGTERM stop its work. Main thread only.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <stop_token>
#include <string>
#include <thread>

namespace harborline::cli {

// Exit statuses shared by the commands.
inline constexpr int kExitCompleted = 0;
inline constexpr int kExitCompletedWithErrors = 1;
inline constexpr int kExitFailed = 2;
inline constexpr int kExitInterrupted = 3;
inline constexpr int kExitCancelled = 4;

// "harborline-sync: <sentence>" on standard error.
void printError(const std::string& sentence);

// `path` made absolute, links resolved where it exists, without a trailing "/".
std::string absolutePath(const std::string& path);

// Whether the absolute path `path` is `folder` or lies below it.
bool isWithin(const std::string& path, const std::string& folder);

// SIGINT and SIGTERM cancel cooperatively: they are blocked in every thread and taken by one
// waiting thread, which asks the work to stop. Must be made before any other thread starts.
class SignalCanceller {
  public:
    explicit SignalCanceller(std::stop_source& stopSource);
    ~SignalCanceller();
    SignalCanceller(const SignalCanceller&) = delete;
    SignalCanceller& operator=(const SignalCanceller&) = delete;

  private:
    sigset_t m_signals{};
    std::jthread m_waiter;
};

}  // namespace harborline::cli
