/*
 * Checks that file metadata survives being written as JSON and read back, with times counted from
 * 1970 or from 2001, and that malformed records yield nothing. The tests write through a
 * JsonWriter and parse the text again with the local helper, so writer and reader are held to the
 * same format.
 */
#include "engine/file_info_json.h"

#include <gtest/gtest.h>

#include <string>

namespace harborline {
namespace {

constexpr Timestamp k20240101 = 1704067200.0;  // 2024-01-01 00:00:00 UTC

// A parse failure and a refused record both come back as nullopt. The expectation on the parse
// keeps them apart: a rejection case with broken JSON fails the test instead of passing unnoticed.
std::optional<FileInfo> read(const std::string& json, JsonDateForm form) {
    auto document = JsonDocument::parse(json);
    EXPECT_TRUE(document.hasValue()) << json;
    return document ? readFileInfo(document->root(), form) : std::nullopt;
}

TEST(FileInfoJsonTest, WritesSortedKeysInEitherDateForm) {
    // A quarter second is exact in binary, so the expected text can be literal. The 2001 form is
    // 978307200 seconds smaller: 1704067200.25 becomes 725760000.25.
    const FileInfo info{FileKind::symlink, 12, k20240101 + 0.25, true};
    JsonWriter in1970;
    writeFileInfo(in1970, info, JsonDateForm::secondsSince1970);
    EXPECT_EQ(in1970.text(),
              R"({"isDataless":true,"kind":"symlink","modified":1704067200.25,"size":12})");
    JsonWriter in2001;
    writeFileInfo(in2001, info, JsonDateForm::secondsSince2001);
    EXPECT_EQ(in2001.text(),
              R"({"isDataless":true,"kind":"symlink","modified":725760000.25,"size":12})");

    EXPECT_EQ(read(in1970.text(), JsonDateForm::secondsSince1970), info);
    EXPECT_EQ(read(in2001.text(), JsonDateForm::secondsSince2001), info);
}

TEST(FileInfoJsonTest, RoundTripsEveryKindAndSubSecondTimes) {
    for (const FileKind kind : {FileKind::file, FileKind::directory, FileKind::symlink}) {
        for (const JsonDateForm form : {JsonDateForm::secondsSince1970, JsonDateForm::secondsSince2001}) {
            // Equality is exact, so the written text must carry enough digits to restore the same
            // double; rounding to milliseconds would fail here.
            const FileInfo info{kind, 1234567890123, 1712345678.123456789, false};
            JsonWriter writer;
            writeFileInfo(writer, info, form);
            EXPECT_EQ(read(writer.text(), form), info) << writer.text();
        }
    }
}

TEST(FileInfoJsonTest, RejectsMissingKeysWrongTypesUnknownKindsAndImpossibleSizes) {
    // Each object breaks one rule and is otherwise acceptable, so a refusal points to that rule.
    // The reader refuses a negative size, whereas the FileInfo constructor turns one into 0.
    const char* const rejected[] = {
        R"({"kind":"file","modified":1,"size":1})",
        R"({"isDataless":false,"modified":1,"size":1})",
        R"({"isDataless":false,"kind":"file","size":1})",
        R"({"isDataless":false,"kind":"file","modified":1})",
        R"({"isDataless":false,"kind":"socket","modified":1,"size":1})",
        R"({"isDataless":false,"kind":"File","modified":1,"size":1})",
        R"({"isDataless":false,"kind":1,"modified":1,"size":1})",
        R"({"isDataless":0,"kind":"file","modified":1,"size":1})",
        R"({"isDataless":false,"kind":"file","modified":"1","size":1})",
        R"({"isDataless":false,"kind":"file","modified":1,"size":1.5})",
        // Sizes no file has.
        R"({"isDataless":false,"kind":"file","modified":1,"size":-1})",
        R"({"isDataless":false,"kind":"file","modified":1,"size":1152921504606846976})",
        R"(["file",1,1,false])",
    };
    for (const char* json : rejected) {
        EXPECT_EQ(read(json, JsonDateForm::secondsSince1970), std::nullopt) << json;
    }
}

}  // namespace
}  // namespace harborline
