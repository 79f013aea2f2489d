/*
 * Parses JSON text into a document and reads it back through light value handles that answer with
 * an empty optional instead of failing when the type does not fit. The first tests share one
 * sample document and cover typed access, absent values and iteration. Later ones cover moving the
 * document, rejected input, and round trips in which the writer's output is parsed again and
 * compared with what went in.
 */
#include "engine/json_reader.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/json_writer.h"

namespace harborline {
namespace {

// The adjacent raw literals join into one object. It holds a number above the signed 64-bit range,
// a repeated key, and a string whose leading NUL marks percent-encoded bytes, so changing a member
// affects several tests.
const char* const kDocument =
    R"({"int":42,"neg":-7,"big":18446744073709551615,"real":1.5,"exp":1e3,"yes":true,)"
    R"("nothing":null,"name":"caf\u00e9","list":[1,"two",3],"object":{"a":1,"b":2},)"
    R"("lossless":"\u0000bad%FFname","twice":1,"twice":2})";

TEST(JsonReaderTest, TypedAccessorsAnswerOnlyForTheirOwnType) {
    auto document = JsonDocument::parse(kDocument);
    ASSERT_TRUE(document.hasValue());
    const JsonValue root = document->root();

    EXPECT_EQ(root.field("int").integer(), 42);
    EXPECT_EQ(root.field("neg").integer(), -7);
    EXPECT_EQ(root.field("big").integer(), std::nullopt);  // beyond 64-bit signed
    EXPECT_EQ(root.field("real").integer(), std::nullopt);
    // 1e3 equals the whole number 1000, but it is written with an exponent and so does not count
    // as an integer.
    EXPECT_EQ(root.field("exp").integer(), std::nullopt);
    EXPECT_EQ(root.field("real").number(), 1.5);
    // An integer also answers as a double, while the reverse does not hold for 1.5 above.
    EXPECT_EQ(root.field("int").number(), 42.0);
    EXPECT_EQ(root.field("yes").boolean(), true);
    EXPECT_EQ(root.field("int").boolean(), std::nullopt);
    EXPECT_EQ(root.field("name").rawString(), "caf\xC3\xA9");
    EXPECT_EQ(root.field("int").rawString(), std::nullopt);
    EXPECT_TRUE(root.field("nothing").isNull());
    EXPECT_TRUE(root.field("nothing").exists());
    EXPECT_EQ(root.field("nothing").integer(), std::nullopt);
    EXPECT_EQ(root.field("twice").integer(), 1);  // the first of repeated keys
    // text() drops the NUL mark and turns %FF back into the byte 0xFF, whereas rawString() below
    // returns the parsed characters with the mark and the percent form still in place.
    EXPECT_EQ(root.field("lossless").text(), "bad\xFFname");
    // The length is given because the view would otherwise end at the leading NUL: one NUL plus
    // the ten characters of "bad%FFname" make 11.
    EXPECT_EQ(root.field("lossless").rawString(), std::string_view("\0bad%FFname", 11));
}

TEST(JsonReaderTest, AbsentValuesAnswerNothingAllTheWayDown) {
    auto document = JsonDocument::parse(kDocument);
    ASSERT_TRUE(document.hasValue());
    const JsonValue root = document->root();
    const JsonValue missing = root.field("missing");
    EXPECT_FALSE(missing.exists());
    EXPECT_FALSE(missing.isNull());
    EXPECT_EQ(missing.integer(), std::nullopt);
    EXPECT_EQ(missing.field("x").field("y").text(), std::nullopt);
    EXPECT_FALSE(root.field("int").field("x").exists());  // not an object
    // The callback would let the iteration go on, so the false result comes from there being no
    // object to walk.
    EXPECT_FALSE(missing.forEachField([](std::string_view, JsonValue) { return true; }));
    EXPECT_FALSE(root.field("list").forEachField([](std::string_view, JsonValue) { return true; }));
    EXPECT_EQ(root.field("int").count(), std::nullopt);
}

TEST(JsonReaderTest, IteratesMembersAndElementsInOrderAndStopsOnRequest) {
    auto document = JsonDocument::parse(kDocument);
    ASSERT_TRUE(document.hasValue());
    const JsonValue root = document->root();

    std::vector<std::string> seen;
    EXPECT_TRUE(root.field("object").forEachField([&](std::string_view key, JsonValue value) {
        seen.push_back(std::string(key) + "=" + std::to_string(*value.integer()));
        return true;
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(root.field("object").count(), 2u);
    EXPECT_EQ(root.field("list").count(), 3u);

    int visited = 0;
    // The callback returns true for the first element (1 < 2) and false for the second (2 < 2), so
    // the third is not visited and the early stop is reported as false.
    EXPECT_FALSE(root.field("list").forEachElement([&](JsonValue) { return ++visited < 2; }));
    EXPECT_EQ(visited, 2);
}

TEST(JsonReaderTest, ValuesStayValidWhenTheDocumentMoves) {
    auto parsed = JsonDocument::parse(R"({"a":"text"})");
    ASSERT_TRUE(parsed.hasValue());
    // This handle is taken before the move and read after it, so it must refer to storage that
    // stays in place when the document object changes hands.
    const JsonValue value = parsed->root().field("a");
    const JsonDocument moved = std::move(parsed).value();
    EXPECT_EQ(value.rawString(), "text");
    EXPECT_EQ(moved.root().field("a").rawString(), "text");
}

TEST(JsonReaderTest, RejectsEverythingThatIsNotOneJsonValue) {
    // Besides broken syntax, the list has a byte that is not valid UTF-8, a lone surrogate escape,
    // two values in a row, and 2000 nested arrays that are never closed.
    const std::vector<std::string> bad{
        "", " ", "{", "[1,]", R"({"a":1,})", R"({"a" 1})", "nul", "1 2", "{}{}",
        std::string("\"bad\xFF\""), R"("\ud800")", std::string(2000, '['), "NaN", "'a'",
    };
    for (const auto& text : bad) {
        const auto document = JsonDocument::parse(text);
        // This is an assertion because the lines below read error(), which needs a failed parse.
        ASSERT_FALSE(document.hasValue()) << text.substr(0, 20);
        EXPECT_EQ(document.error().kind, ErrorKind::invalidData);
        EXPECT_FALSE(document.error().description.empty());
    }
}

TEST(JsonReaderTest, ReadsBackWhatJsonWriterWrites) {
    // The names mix characters that JSON must escape with bytes that are not UTF-8 and so need the
    // percent form.
    const std::vector<std::string> names{"plain", "line\nfeed\rreturn\ttab", "quote\"back\\slash",
                                         "bad\xFF\xFEname", "100%\xC3", "\x01\x1F"};
    JsonWriter writer;
    writer.beginArray();
    for (const auto& name : names) writer.string(name);
    writer.number(1704067200.123456789).number(-0.1).endArray();

    auto document = JsonDocument::parse(writer.text());
    ASSERT_TRUE(document.hasValue()) << writer.text();
    std::vector<std::string> read;
    std::vector<double> numbers;
    // A string answers text() and a number answers number(), so the mixed array separates into two
    // lists that each keep their order.
    document->root().forEachElement([&](JsonValue value) {
        if (const auto text = value.text()) read.push_back(*text);
        if (const auto number = value.number()) numbers.push_back(*number);
        return true;
    });
    EXPECT_EQ(read, names);
    EXPECT_EQ(numbers, (std::vector<double>{1704067200.123456789, -0.1}));
}

// Times and sizes read from a damaged file can be any double; writing them back must give a
// document that still reads, or the whole file would be lost at the next load. Whole numbers
// beyond the 64-bit integers are where a plain digit string stops being readable.
TEST(JsonReaderTest, ReadsBackNumbersOfAnyMagnitude) {
    // The values sit on both sides of the integer limits: 9.2233720368547758e18 is 2 to the 63rd,
    // one more than the largest int64, and its negative is exactly the smallest.
    const std::vector<double> numbers{-9.2233720368547758e19,  // below the smallest int64
                                      1.8446744073709552e19,   // 2 to the 64th
                                      1e20,
                                      -1e300,
                                      std::numeric_limits<double>::max(),
                                      std::numeric_limits<double>::lowest(),
                                      std::numeric_limits<double>::denorm_min(),
                                      9.2233720368547758e18,
                                      -9.2233720368547758e18,
                                      -0.0};
    JsonWriter writer;
    writer.beginArray();
    for (const double number : numbers) writer.number(number);
    writer.endArray();

    auto document = JsonDocument::parse(writer.text());
    ASSERT_TRUE(document.hasValue()) << writer.text();
    std::vector<double> read;
    document->root().forEachElement([&](JsonValue value) {
        // 0.5 is not among the inputs, so an element that fails to read as a number shows up as a
        // mismatch at its own position.
        read.push_back(value.number().value_or(0.5));
        return true;
    });
    EXPECT_EQ(read, numbers) << writer.text();
}

}  // namespace
}  // namespace harborline
