// What the harborline-sync commands share: their error line, how they read paths from the
// command line, and their exit statuses (cli/signal_canceller.h stops their work on a signal).
// Main thread only.
#pragma once

#include <string>

namespace harborline::cli {

// Exit statuses shared by the commands.
inline constexpr int kExitCompleted = 0;
inline constexpr int kExitCompletedWithErrors = 1;
inline constexpr int kExitFailed = 2;
inline constexpr int kExitInterrupted = 3;
inline constexpr int kExitCancelled = 4;
inline constexpr int kExitHeld = 5;  // the mass-change guard held the pair: nothing changed

// "harborline-sync: <sentence>" on standard error.
void printError(const std::string& sentence);

// `path` made absolute, links resolved where it exists, without a trailing "/".
std::string absolutePath(const std::string& path);

// Whether the absolute path `path` is `folder` or lies below it.
bool isWithin(const std::string& path, const std::string& folder);

}  // namespace harborline::cli
