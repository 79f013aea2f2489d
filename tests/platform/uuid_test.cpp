/*
 * Checks the text form of UUIDs: parsing, spelling, refusals and the marks of random ones.
 */
#include "platform/uuid.h"

#include <gtest/gtest.h>

namespace harborline {
namespace {

TEST(UuidTest, TextIsCanonicalUpperCaseAndParsesBack) {
    const auto parsed = Uuid::parse("0123abcd-4567-89ef-0123-456789abcdef");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->text(), "0123ABCD-4567-89EF-0123-456789ABCDEF");
    EXPECT_EQ(Uuid::parse(parsed->text()), parsed);
}

TEST(UuidTest, RejectsMalformedText) {
    // The second text swaps a hyphen for a digit and keeps the length of 36, so a length check
    // alone would accept it.
    for (const char* text : {"", "0123abcd4567-89ef-0123-456789abcdef0",
                             "0123abcd-4567-89ef-0123-456789abcdeg",
                             "0123abcd-4567-89ef-0123-456789abcde",
                             "{0123abcd-4567-89ef-0123-456789abcdef}"}) {
        EXPECT_FALSE(Uuid::parse(text).has_value()) << text;
    }
}

TEST(UuidTest, RandomIsVersion4AndDiffers) {
    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();
    EXPECT_NE(a, b);
    // Index 14 opens the third group (8 + 1 + 4 + 1).
    EXPECT_EQ(a.text()[14], '4');
    // The variant bits 10 leave just these four digits.
    EXPECT_NE(std::string("89AB").find(a.text()[19]), std::string::npos);
}

}  // namespace
}  // namespace harborline
