/*
 * Checks that a UUID made from a namespace and a name is repeatable and has the version 5 form.
 */
#include "engine/name_based_uuid.h"

#include <gtest/gtest.h>

namespace harborline {
namespace {

TEST(NameBasedUuidTest, MatchesTheStandardDnsExample) {
    const Uuid dns = *Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    EXPECT_EQ(nameBasedUuid(dns, "www.example.com").text(), "2ED6657D-E927-568B-95E1-2665A8AEA6A2");
}

TEST(NameBasedUuidTest, SameNameSameUuidOtherNameOther) {
    const Uuid a = nameBasedUuid(harborlineNamespace(), "/home/u/Photos\nPhotos");
    EXPECT_EQ(a, nameBasedUuid(harborlineNamespace(), "/home/u/Photos\nPhotos"));
    EXPECT_NE(a, nameBasedUuid(harborlineNamespace(), "/home/u/Photos\nPhotos 2"));
    // Index 14 comes after eight digits, a hyphen, four digits and a hyphen: the version digit.
    EXPECT_EQ(a.text()[14], '5');
}

}  // namespace
}  // namespace harborline
