#include "platform/memory_release.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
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

// How many pools the allocator holds, from its own report.
int allocatorPools() {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* report = ::open_memstream(&text, &size);
    if (report == nullptr) return -1;
    ::malloc_info(0, report);
    std::fclose(report);
    int pools = 0;
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) {
        ++pools;
    }
    std::free(text);
    return pools;
}

// Threads that allocate at the same time get pools of their own, unless limited. Run in a child
// process: the limit holds for the whole process.
TEST(MemoryReleaseDeathTest, LimitedPoolsAreSharedByEveryThread) {
    const auto poolsAfterBusyThreads = [] {
        std::vector<std::thread> threads;
        std::atomic<int> started = 0;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                ++started;
                while (started.load() < 4) {
                }
                std::vector<std::unique_ptr<char[]>> blocks;
                for (int j = 0; j < 1000; ++j) blocks.push_back(std::make_unique<char[]>(100000));
            });
        }
        for (std::thread& thread : threads) thread.join();
        return allocatorPools();
    };
    EXPECT_EXIT(
        {
            limitAllocatorPools(1);
            std::_Exit(poolsAfterBusyThreads() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Unlimited, the same threads take pools of their own: the check above can tell.
    EXPECT_EXIT(std::_Exit(poolsAfterBusyThreads() > 1 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace harborline::platform
