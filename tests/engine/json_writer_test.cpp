/*
 * Builds JSON text through chained calls and compares it with the exact expected characters,
 * including separators and number forms. It also checks that a writer can take over the storage of
 * an earlier one, and that names with arbitrary bytes survive encoding followed by decoding.
 */
#include "engine/json_writer.h"

#include <gtest/gtest.h>

namespace harborline {
namespace {

TEST(JsonWriterTest, WritesCompactNestedDocuments) {
    JsonWriter writer;
    writer.beginObject()
        .key("a").beginArray().integer(1).integer(-2).boolean(true).null().endArray()
        .key("b").beginObject().key("c").number(0.5).endObject()
        .key("d").string("x")
        .endObject();
    EXPECT_EQ(writer.text(), R"({"a":[1,-2,true,null],"b":{"c":0.5},"d":"x"})");
}

TEST(JsonWriterTest, AWriterOverAnEarlierDocumentsStorageWritesOnlyTheNewOne) {
    JsonWriter first;
    first.beginArray().string("earlier").endArray();
    std::string storage = first.take();
    // The capacity is noted before the string is moved away; the second writer must end with at
    // least as much, which shows that it kept the buffer and dropped only the old text.
    const std::size_t capacity = storage.capacity();

    JsonWriter second(std::move(storage));
    second.beginObject().key("a").integer(1).endObject();
    EXPECT_EQ(second.text(), R"({"a":1})");
    EXPECT_GE(second.text().capacity(), capacity);
}

TEST(JsonWriterTest, DoublesUseTheShortestRoundTripForm) {
    JsonWriter writer;
    writer.beginArray().number(1704067200.123456).number(725760000).number(0.1).endArray();
    EXPECT_EQ(writer.text(), "[1704067200.123456,725760000,0.1]");
}

struct TextCase {
    std::string bytes;
    std::string json;
};

class JsonTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonTextTest, EncodesAndDecodesWithoutLoss) {
    JsonWriter writer;
    writer.string(GetParam().bytes);
    EXPECT_EQ(writer.text(), GetParam().json);
    // Cuts off the opening and closing quotes.
    const std::string inner = writer.text().substr(1, writer.text().size() - 2);
    // What a JSON reader hands back for the escapes used here.
    std::string unescaped;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner.compare(i, 6, "\\u0000") == 0) {
            unescaped += '\0';
            // Together with the loop's own increment this skips all six characters of the escape.
            i += 5;
        } else if (inner.compare(i, 2, "\\n") == 0) {
            unescaped += '\n';
            ++i;
        } else if (inner.compare(i, 2, "\\r") == 0) {
            unescaped += '\r';
            ++i;
        } else if (inner.compare(i, 2, "\\\"") == 0) {
            unescaped += '"';
            ++i;
        } else {
            unescaped += inner[i];
        }
    }
    // For "bad\xFFname" the loop yields a NUL followed by "bad%FFname", and decoding restores the
    // single byte 0xFF. In such marked text a literal percent sign is written as %25, as the last
    // case shows.
    EXPECT_EQ(decodeJsonText(unescaped), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Names, JsonTextTest,
    ::testing::Values(TextCase{"plain/name.txt", R"("plain/name.txt")"},
                      TextCase{"line\nfeed\rreturn", R"("line\nfeed\rreturn")"},
                      TextCase{"quote\"d", R"("quote\"d")"},
                      TextCase{"caf\xC3\xA9", "\"caf\xC3\xA9\""},
                      TextCase{"bad\xFFname", R"("\u0000bad%FFname")"},
                      TextCase{"100%\xC3", R"("\u0000100%25%C3")"}));

}  // namespace
}  // namespace harborline
