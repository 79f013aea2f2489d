#include "platform/process_memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace harborline::platform {
namespace {

// Under AddressSanitizer or ThreadSanitizer the sanitizer's allocator takes the C library's
// place: it has no pools to limit and keeps freed memory quarantined, so these figures say
// nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_SANITIZER() GTEST_SKIP() << "Skipped: a sanitizer replaces the allocator"
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SKIP_UNDER_SANITIZER() GTEST_SKIP() << "Skipped: a sanitizer replaces the allocator"
#endif
#endif
#ifndef SKIP_UNDER_SANITIZER
#define SKIP_UNDER_SANITIZER() (void)0
#endif

TEST(ProcessMemoryTest, FreedSmallAllocationsBelowLiveOnesAreHandedBack) {
    SKIP_UNDER_SANITIZER();
    // 64 MB in small blocks, of which every 64th stays: the freed ones lie between live ones,
    // where the allocator does not give pages back by itself.
    constexpr std::size_t kBlock = 256;
    constexpr std::size_t kBlocks = (std::size_t{64} << 20) / kBlock;
    std::vector<std::unique_ptr<char[]>> blocks(kBlocks);
    for (auto& block : blocks) {
        block = std::make_unique<char[]>(kBlock);
        block[0] = 1;
        block[kBlock - 1] = 1;
    }
    for (std::size_t i = 0; i < kBlocks; ++i) {
        if (i % 64 != 0) {
            blocks[i].reset();
        }
    }
    const auto before = residentBytes();
    ASSERT_TRUE(before.has_value());
    returnFreedMemory();
    const auto after = residentBytes();
    ASSERT_TRUE(after.has_value());
    // Most of the 63 MB freed comes back; the live blocks and the vector stay.
    EXPECT_LT(*after, *before - (std::int64_t{32} << 20));
    EXPECT_GT(*after, 0);
}

// What a sync leaves: a thread of its own fills its allocator pool with many small blocks and
// frees all but the last, which holds the pool's top, so nothing goes back to the system by itself.
TEST(ProcessMemoryTest, BlocksFreedByAnotherThreadLeaveTheProcess) {
    SKIP_UNDER_SANITIZER();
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
    const auto held = residentBytes();
    ASSERT_TRUE(held.has_value());
    returnFreedMemory();
    const auto now = residentBytes();
    ASSERT_TRUE(now.has_value());
    const std::int64_t released = *held - *now;
    // About 64 MB was freed; at least half of it must have left.
    EXPECT_GT(released, static_cast<std::int64_t>(kBlocks * kBlockSize / 2)) << "held " << *held;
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
TEST(ProcessMemoryDeathTest, LimitedPoolsAreSharedByEveryThread) {
    SKIP_UNDER_SANITIZER();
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

// After one large block is freed, the allocator serves blocks up to its size from a pool, whose
// pages stay while a later block lies above them. Made their own mappings, they leave the process
// when freed. Run in a child process: the setting holds for the whole process.
TEST(ProcessMemoryDeathTest, LargeBlocksLeaveTheProcessWhenFreedWhateverWasFreedBefore) {
    SKIP_UNDER_SANITIZER();
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    constexpr int kBlocks = 48;
    // The bytes that leave the process when 48 MB of 1 MiB blocks are freed, after an 8 MiB one.
    const auto releasedByFreeing = [] {
        // Called through pointers the compiler cannot see through, so that it keeps every
        // allocation of this test instead of pairing them up and leaving them out.
        void* (*volatile allocate)(std::size_t) = std::malloc;
        void (*volatile release)(void*) = std::free;
        char* large = static_cast<char*>(allocate(std::size_t{8} << 20));
        large[0] = 1;
        release(large);
        std::vector<char*> blocks;
        for (int i = 0; i < kBlocks; ++i) {
            blocks.push_back(static_cast<char*>(allocate(kBlock)));
            std::memset(blocks.back(), 1, kBlock);
        }
        // Too large for the free lists, so it comes from the pool's top and holds it.
        char* above = static_cast<char*>(allocate(100000));
        above[0] = 1;
        const auto held = residentBytes();
        for (char* block : blocks) release(block);
        const auto now = residentBytes();
        return held && now ? *held - *now : std::int64_t{-1};
    };
    constexpr std::int64_t kMost = std::int64_t{kBlocks} * kBlock * 3 / 4;
    EXPECT_EXIT(
        {
            handLargeBlocksBackWhenFreed();
            std::_Exit(releasedByFreeing() > kMost ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Left to itself, the allocator keeps them: the check above can tell.
    EXPECT_EXIT(std::_Exit(releasedByFreeing() < kMost ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace harborline::platform
