// How fast a run moves bytes, and so how long it still needs: the figures behind "45 MB/s" and
// "about 40 s left". A rate taken over the last few seconds only follows a run that speeds up or
// slows down (small files, then one large one) instead of averaging over its whole life.
//
// The caller gives the time of each sample (seconds on any monotonic clock), so the estimate is a
// pure function of its samples: tests feed a virtual clock. One thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace harborline {

class TransferRate {
  public:
    // Samples older than `window` seconds before the newest are forgotten; no rate is given
    // until the samples span at least `minimumSpan` seconds.
    explicit TransferRate(double window = 10.0, double minimumSpan = 1.0)
        : m_window(window), m_minimumSpan(minimumSpan) {}

    // `bytes` done in all at `seconds`. A sample earlier than the newest is ignored; fewer bytes
    // than before (a new run) start afresh.
    void add(double seconds, std::int64_t bytes);
    // Forgets every sample.
    void reset() { m_samples.clear(); }

    // Bytes per second over the window; nothing before the samples span `minimumSpan`.
    std::optional<double> bytesPerSecond() const;
    // Seconds until `total` bytes are done at the current rate; nothing without a rate above 0.
    std::optional<double> secondsLeft(std::int64_t total) const;

  private:
    double m_window;
    double m_minimumSpan;
    std::deque<std::pair<double, std::int64_t>> m_samples;
};

// "about 40 s left", "about 3 min left", "about 2 h 5 min left": seconds below a minute rounded
// up to 5, minutes rounded up, hours with their minutes; "less than 5 s left" near the end.
std::string timeLeftText(double seconds);

// "45.3 MB/s", with the sizes of `byteCountText`.
std::string rateText(double bytesPerSecond);

}  // namespace harborline
