#include "platform/process_memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace harborline::platform {
namespace {

TEST(ProcessMemoryTest, FreedSmallAllocationsBelowLiveOnesAreHandedBack) {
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

}  // namespace
}  // namespace harborline::platform
