// The one live line a long command keeps on a terminal's standard error while it works: items
// done of the total, bytes done of the total, the rate and the time left, and the item at hand:
//   "[12/340] 1.2 GB of 2.0 GB, 45.3 MB/s, about 40 s left  Photos/IMG_0042.jpg"
// It is rewritten in place at every report (each item, and between the chunks of a large file),
// and ends with a line break once the work ends. Nothing at all is written when it is disabled
// (standard error is not a terminal, or the command prints JSON). One caller at a time (the
// engines report one call at a time).
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "engine/sync_report.h"
#include "engine/transfer_rate.h"

namespace harborline::cli {

class ProgressLine {
  public:
    using Clock = std::chrono::steady_clock;

    // Writes to `out`.
    explicit ProgressLine(bool enabled, std::FILE* out = stderr);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void update(const SyncProgress& progress);

    // The line's text for `progress` with a rate, if known (no terminal control characters).
    static std::string text(const SyncProgress& progress, const TransferRate& rate);

  private:
    bool m_enabled;
    std::FILE* m_out;
    Clock::time_point m_start = Clock::now();
    TransferRate m_rate;
    bool m_open = false;  // a line is on the terminal without its line break
};

// Whether the progress line belongs on standard error: a terminal, and no JSON on the way.
bool progressLineWanted(bool json);

}  // namespace harborline::cli
