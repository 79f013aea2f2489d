/*
 * Keeps one terminal line current: each update feeds the rate, builds the text and overwrites what
 * stood there. m_open records that a line break is still owed; the destructor writes it when work
 * stops before a final report.
 */
#include "cli/progress_line.h"

#include <unistd.h>

#include "engine/byte_count.h"

namespace harborline::cli {

ProgressLine::ProgressLine(bool enabled, std::FILE* out) : m_enabled(enabled), m_out(out) {}

ProgressLine::~ProgressLine() {
    if (m_open) {
        std::fputs("\n", m_out);
    }
}

std::string ProgressLine::text(const SyncProgress& progress, const TransferRate& rate) {
    // Appended piece by piece: GCC 12 misreads `"[" + std::string` as overlapping copies.
    std::string line = "[";
    line.append(std::to_string(progress.completed)).append("/");
    line.append(std::to_string(progress.total)).append("]");
    if (progress.bytesTotal > 0) {
        line.append(" ").append(byteCountText(progress.bytesCompleted));
        line.append(" of ").append(byteCountText(progress.bytesTotal));
        if (const auto speed = rate.bytesPerSecond()) {
            line.append(", ").append(rateText(*speed));
        }
        // The time left is dropped once every byte is done, even if items without bytes still
        // follow.
        if (const auto left = rate.secondsLeft(progress.bytesTotal);
            left && progress.bytesCompleted < progress.bytesTotal) {
            line.append(", ").append(timeLeftText(*left));
        }
    }
    if (progress.currentPath) {
        line.append("  ").append(*progress.currentPath);
    }
    if (line.size() > 200) {
        line.resize(200);
    }
    return line;
}

void ProgressLine::update(const SyncProgress& progress) {
    if (!m_enabled) {
        return;
    }
    const Clock::time_point now = Clock::now();
    m_rate.add(std::chrono::duration<double>(now - m_start).count(), progress.bytesCompleted);
    // The final report is the one with no item at hand and a full count; "12/12" with a path still
    // set keeps the line open.
    const bool last = !progress.currentPath && progress.completed == progress.total;
    // Returning to the first column and erasing the rest keeps a shorter text from leaving the
    // tail of a longer one.
    const std::string line = "\r\x1b[K" + text(progress, m_rate);
    std::fputs(line.c_str(), m_out);
    std::fflush(m_out);
    m_open = true;
    if (last) {
        std::fputs("\n", m_out);
        m_open = false;
    }
}

bool progressLineWanted(bool json) { return !json && ::isatty(STDERR_FILENO) == 1; }

}  // namespace harborline::cli
