/*
 * Estimates speed and remaining time from a queue of samples (seconds, bytes done so far) and
 * words both for display. `add` keeps the queue ordered in time with bytes that never fall, so
 * `bytesPerSecond` can subtract its oldest sample from its newest. `secondsLeft` divides the
 * remaining bytes by that rate.
 */
#include "engine/transfer_rate.h"

#include <cmath>

#include "engine/byte_count.h"

namespace harborline {

void TransferRate::add(double seconds, std::int64_t bytes) {
    if (!m_samples.empty()) {
        if (seconds < m_samples.back().first) {
            return;
        }
        if (bytes < m_samples.back().second) {
            m_samples.clear();
        }
    }
    m_samples.emplace_back(seconds, bytes);
    // The oldest sample kept is the last one at or before the window's start, so the rate always
    // spans the whole window once there is that much history.
    while (m_samples.size() > 2 && m_samples[1].first <= seconds - m_window) {
        // With a window of 10 and samples at 0, 4, 11 and 15, only 0 goes: 4 stays to span the
        // window.
        m_samples.pop_front();
    }
}

std::optional<double> TransferRate::bytesPerSecond() const {
    if (m_samples.size() < 2) {
        return std::nullopt;
    }
    const double span = m_samples.back().first - m_samples.front().first;
    // The second test prevents a division by zero when `m_minimumSpan` is 0 and both samples share
    // a time.
    if (span < m_minimumSpan || span <= 0) {
        return std::nullopt;
    }
    return static_cast<double>(m_samples.back().second - m_samples.front().second) / span;
}

std::optional<double> TransferRate::secondsLeft(std::int64_t total) const {
    const auto rate = bytesPerSecond();
    if (!rate || *rate <= 0 || m_samples.empty()) {
        return std::nullopt;
    }
    const std::int64_t remaining = total - m_samples.back().second;
    return remaining <= 0 ? 0.0 : static_cast<double>(remaining) / *rate;
}

std::string timeLeftText(double seconds) {
    // Written as a negation so that NaN, which fails every comparison, also becomes 0 before the
    // integer casts below.
    if (!(seconds >= 0)) {
        seconds = 0;
    }
    if (seconds < 5) {
        return "less than 5 s left";
    }
    if (seconds < 59.5) {
        // 41 gives 45; 57 gives 60, which is worded as a minute.
        const auto rounded = static_cast<std::int64_t>(std::ceil(seconds / 5) * 5);
        return rounded < 60 ? "about " + std::to_string(rounded) + " s left" : "about 1 min left";
    }
    // Rounded before the split into hours, so 3599 s reads "about 1 h left", not 60 min.
    const auto minutes = static_cast<std::int64_t>(std::ceil(seconds / 60));
    if (minutes < 60) {
        return "about " + std::to_string(minutes) + " min left";
    }
    const std::int64_t hours = minutes / 60;
    const std::int64_t rest = minutes % 60;
    std::string text = "about ";
    text.append(std::to_string(hours)).append(" h");
    if (rest > 0) {
        text.append(" ").append(std::to_string(rest)).append(" min");
    }
    return text.append(" left");
}

std::string rateText(double bytesPerSecond) {
    return byteCountText(static_cast<std::int64_t>(std::llround(bytesPerSecond))) + "/s";
}

}  // namespace harborline
