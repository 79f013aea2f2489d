/*
 * Runs a table of byte counts through byteCountText and compares the texts exactly, covering the
 * singular, the steps between units, ties, negative counts and both ends of the 64-bit range.
 */
#include "engine/byte_count.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace harborline {
namespace {

struct ByteCase {
    std::int64_t bytes;
    const char* text;
};

// KB shows no decimals, MB at most one and larger units at most two, without trailing zeros. The
// unit follows the rounded value: 999,950,000 would round to 1,000.0 MB, so it reads 1 GB.
TEST(ByteCountTextTest, DecimalUnitsChosenBySize) {
    const std::vector<ByteCase> cases{
        {0, "0 bytes"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},  // ties go to the even neighbour
        {2500, "2 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},  // would round to 1,000 KB
        {1'000'000, "1 MB"},
        {1'234'567, "1.2 MB"},
        {1'250'000, "1.2 MB"},
        {1'350'000, "1.4 MB"},
        {3'400'000, "3.4 MB"},
        {10'000'000, "10 MB"},
        {999'950'000, "1 GB"},
        {1'073'741'824, "1.07 GB"},
        {1'500'000'000, "1.5 GB"},
        {1'005'000'000, "1 GB"},
        {1'015'000'000, "1.02 GB"},
        {5'000'000'000'000, "5 TB"},
        {1'230'000'000'000'000, "1.23 PB"},
        {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
        {-1500, "-2 KB"},
        {std::numeric_limits<std::int64_t>::min(), "-9.22 EB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(byteCountText(c.bytes), c.text) << c.bytes;
    }
}

}  // namespace
}  // namespace harborline
