/*
 * Checks encoding against known pairs in both directions, then round trips, then that decoding
 * malformed text yields an empty result instead of a partial one.
 */
#include "app/base64.h"

#include <gtest/gtest.h>

namespace harborline::app {
namespace {

TEST(Base64Test, EncodesTheStandardVectorsAndDecodesThemBack) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}};
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(encodeBase64(bytes), text);
        EXPECT_EQ(decodeBase64(text), bytes) << text;
    }
}

TEST(Base64Test, EveryByteValueSurvivesARoundTrip) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    // Lengths 256, 255 and 254 leave 1, 0 and 2 bytes over after groups of three, so endings with
    // two, no and one padding sign are each covered.
    for (std::size_t length : {bytes.size(), bytes.size() - 1, bytes.size() - 2}) {
        const std::string part = bytes.substr(0, length);
        EXPECT_EQ(decodeBase64(encodeBase64(part)), part);
    }
}

TEST(Base64Test, RejectsTextThatIsNotPaddedStandardBase64) {
    for (const char* text : {"Zg", "Zg=", "Zm9", "Z===", "====", "=Zg=", "Zg==Zg==", "Zm9v\n",
                             " Zg=", "Zm-_", "Zm9v!A==", "Zg=a"}) {
        EXPECT_FALSE(decodeBase64(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace harborline::app
