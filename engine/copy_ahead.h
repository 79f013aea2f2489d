// Prepares a run's upcoming copies (see `prepareCopy`) on a few threads while the run performs
// its actions in order. Writing a file is most of what a copy costs, and the files of a folder are
// independent, so several are written side by side; what the callback does with a copy beyond
// that (the run puts it in place) happens on those threads too, while the run takes the results
// in the plan's order for its report and progress.
//
// A copy is prepared no earlier than its `after` actions have been performed (the run sets it
// past the last archive before the copy: an archive may move away what the copy would find), and
// no more than `window` actions ahead of the run, and while the copies prepared and not yet
// taken hold less than `byteBudget` (one at a time beyond it): a run that fills the drive fails
// about the same copies as one that copies in turn. A prepared copy that the run never takes (it
// was cancelled or interrupted first) is discarded when the `CopyAhead` ends.
//
// A thread claims a few consecutive copies at a time, and the run wakes a thread only once there
// is room for such a batch: waking one per action the run performs costs the run more than its
// own work on a small file. A copy claimed but not yet started when a stop comes is
// handed back, and prepared by `take` should the run still want it.
//
// `take` and `performed` are called by the run's thread only, in order; the callbacks run on the
// helper threads and on the run's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "engine/file_transfer.h"

namespace harborline {

class CopyAhead {
  public:
    // 16 bytes: a first copy of a large tree holds one per file. Plan positions fit 32 bits,
    // as the tables' nodes do.
    struct Copy {
        Copy(std::size_t actionIndex, std::size_t performedBefore, std::int64_t byteCount)
            : bytes(byteCount),
              action(static_cast<std::uint32_t>(actionIndex)),
              after(static_cast<std::uint32_t>(performedBefore)) {}

        std::int64_t bytes = 0;    // what it writes, as far as the plan knows
        std::uint32_t action = 0;  // the copy's index in the plan
        std::uint32_t after = 0;   // how many actions must be performed before it is prepared
    };
    using Prepare = std::function<Result<PreparedCopy>(std::size_t action)>;
    using Discard = std::function<void(const PreparedCopy&)>;

    // `copies` in plan order. With no helper thread (`threads` 0, or none could start), every
    // copy is prepared by `take` itself.
    CopyAhead(std::vector<Copy> copies, unsigned threads, std::size_t window,
              std::int64_t byteBudget, Prepare prepare, Discard discard, std::stop_token stop);
    ~CopyAhead();

    CopyAhead(const CopyAhead&) = delete;
    CopyAhead& operator=(const CopyAhead&) = delete;

    // The prepared copy of plan action `action`, the next of `copies` not yet taken: waits for the
    // thread preparing it, or prepares it here when no thread has started it.
    Result<PreparedCopy> take(std::size_t action);
    // The first `count` actions of the plan are done.
    void performed(std::size_t count);
    // Ends the work ahead of a run that stops early: no copy starts any more, the threads finish
    // the copies they are making, and the copies prepared and not taken come back, in plan order
    // with their plan positions, for the run to record what is in place. They stay this object's,
    // and are discarded with it.
    std::vector<std::pair<std::size_t, const PreparedCopy*>> finish();

  private:
    void stopThreads();
    bool mayClaim() const;
    bool worthWaking() const;
    void work();

    const std::vector<Copy> m_copies;
    const std::size_t m_window;
    const std::int64_t m_byteBudget;
    const Prepare m_prepare;
    const Discard m_discard;
    const std::stop_token m_stop;

    std::mutex m_mutex;
    std::condition_variable m_claimable;  // the run moved on, or the end came
    std::condition_variable m_finished;   // a copy was prepared
    std::size_t m_next = 0;               // the first copy nobody has started
    std::size_t m_taken = 0;              // the first copy the run has not taken
    std::size_t m_performed = 0;          // actions the run has performed
    std::int64_t m_pendingBytes = 0;      // of the copies started and not yet taken
    bool m_closing = false;
    unsigned m_idle = 0;  // threads waiting for something to claim
    static constexpr std::size_t kNobody = static_cast<std::size_t>(-1);
    std::size_t m_awaited = kNobody;                      // the copy the run waits for
    std::map<std::size_t, Result<PreparedCopy>> m_ready;  // by index into `m_copies`
    std::set<std::size_t> m_handedBack;                   // claimed, then left for `take`
    std::vector<std::jthread> m_threads;
};

}  // namespace harborline
