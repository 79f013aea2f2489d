#include "platform/memory_release.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace harborline::platform {
namespace {

// Resident bytes of this process, from /proc/self/statm.
long residentBytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return -1;
    long size = 0;
    long resident = 0;
    const int read = std::fscanf(file, "%ld %ld", &size, &resident);
    std::fclose(file);
    return read == 2 ? resident * ::sysconf(_SC_PAGESIZE) : -1;
}

// What a sync leaves: a thread of its own fills its allocator pool with many small blocks and
// frees all but the last, which holds the pool's top, so nothing goes back to the system by itself.
TEST(MemoryReleaseTest, BlocksFreedByAnotherThreadLeaveTheProcess) {
    constexpr std::size_t kBlocks = 16 * 1024;
    constexpr std::size_t kBlockSize = 4000;
    std::unique_ptr<char[]> last;
    std::thread worker([&] {
        std::vector<std::unique_ptr<char[]>> blocks;
        for (std::size_t i = 0; i < kBlocks; ++i) {
            blocks.push_back(std::make_unique<char[]>(kBlockSize));
            std::memset(blocks.back().get(), 1, kBlockSize);
        }
        last = std::move(blocks.back());
        blocks.clear();
    });
    worker.join();
    const long held = residentBytes();
    releaseFreedMemory();
    const long released = held - residentBytes();
    ASSERT_GT(held, 0);
    // About 64 MB was freed; at least half of it must have left.
    EXPECT_GT(released, static_cast<long>(kBlocks * kBlockSize / 2)) << "held " << held;
    EXPECT_EQ(last[0], 1);  // a block in use is untouched
}

}  // namespace
}  // namespace harborline::platform
