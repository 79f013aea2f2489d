#include "engine/volume_identity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace harborline {
namespace {

using std::nullopt;

struct IdentityCase {
    std::optional<std::string> uuid;
    std::optional<std::string> remountURL;
    std::optional<std::string> expected;
};

TEST(VolumeIdentityTest, IdentityPrefersUuidThenNetworkAddress) {
    const std::vector<IdentityCase> cases = {
        {"5C7A1E2B-0D4F-4B7A-9E21-3F6D8C2A1B90", "smb://nas/share",
         "5C7A1E2B-0D4F-4B7A-9E21-3F6D8C2A1B90"},
        {"abcd-1234", nullopt, "abcd-1234"},  // case kept as given
        {"", nullopt, nullopt},
        {nullopt, nullopt, nullopt},
        {"", "smb://NAS/Share/", "net:smb://nas/share"},
        {nullopt, "smb://NAS/Share", "net:smb://nas/share"},
        {nullopt, "file:///Volumes/X", nullopt},
        // A UUID of zeros only is shared by every volume made without one: no identity.
        {"00000000-0000-0000-0000-000000000000", nullopt, nullopt},
        {"0000-0000", nullopt, nullopt},
        {"00000000-0000-0000-0000-000000000000", "smb://NAS/Share", "net:smb://nas/share"},
        {"00000000-0000-0000-0000-000000000001", nullopt, "00000000-0000-0000-0000-000000000001"},
        {"0000-0001", nullopt, "0000-0001"},
        {"-", nullopt, "-"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VolumeIdentity::identity(c.uuid, c.remountURL), c.expected)
            << c.uuid.value_or("<none>") << " / " << c.remountURL.value_or("<none>");
    }
}

struct NetworkCase {
    std::string url;
    std::optional<std::string> expected;
};

TEST(VolumeIdentityTest, NetworkIdentityNormalisesTheAddress) {
    const std::vector<NetworkCase> cases = {
        {"smb://Office-NAS._smb._tcp.local/Backups/", "net:smb://office-nas/backups"},
        {"afp://Server._afpovertcp._tcp.local/Vol", "net:afp://server/vol"},
        {"nfs://Filer._nfs._tcp.local/export", "net:nfs://filer/export"},
        // Only the first matching suffix goes: "._smb._tcp.local" leaves ".local" in front alone.
        {"smb://box.local._smb._tcp.local/s", "net:smb://box.local/s"},
        {"smb://nas.local:445/Share", "net:smb://nas/share"},
        {"smb://alice:secret@nas.local:445/Share", "net:smb://nas/share"},
        {"smb://nas.local:1445/Share", "net:smb://nas:1445/share"},
        {"cifs://nas:445/Share", "net:cifs://nas/share"},
        {"afp://nas:548/x", "net:afp://nas/x"},
        {"afp://Server.local./Vol", "net:afp://server.local/vol"},
        {"nfs://filer:2049/export/data///", "net:nfs://filer/export/data"},
        {"ftp://box:21/x", "net:ftp://box:21/x"},
        {"SMB://NAS/Share", "net:smb://nas/share"},
        {"smb://My%20NAS/Share%201", "net:smb://my nas/share 1"},
        {"smb://nas/B%C3%9CCHER",
         "net:smb://nas/b\xC3\xBC"
         "cher"},
        {"smb://nas", "net:smb://nas"},
        {"smb://nas/", "net:smb://nas"},
        {"smb://nas/share?x=1#frag", "net:smb://nas/share"},
        {"smb://[fe80::1]:1445/s", "net:smb://[fe80::1]:1445/s"},
        {"file:///Volumes/X", nullopt},
        {"smb:share", nullopt},
        {"//nas/share", nullopt},
        {"nas/share", nullopt},
        {"", nullopt},
        {"smb://%zz/share", nullopt},
        {"smb://%FF/share", nullopt},  // not UTF-8 once decoded
        {"smb://nas:port/share", nullopt},
        {"smb://nas/share with space", nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VolumeIdentity::networkIdentity(c.url), c.expected) << c.url;
    }
}

TEST(VolumeIdentityTest, IsNetworkLooksAtThePrefix) {
    EXPECT_EQ(VolumeIdentity::kNetworkPrefix, "net:");
    EXPECT_TRUE(VolumeIdentity::isNetwork("net:smb://nas/share"));
    EXPECT_TRUE(VolumeIdentity::isNetwork("net:"));
    EXPECT_FALSE(VolumeIdentity::isNetwork("5C7A1E2B-0D4F-4B7A-9E21-3F6D8C2A1B90"));
    EXPECT_FALSE(VolumeIdentity::isNetwork("NET:smb://nas"));
    EXPECT_FALSE(VolumeIdentity::isNetwork(""));
}

}  // namespace
}  // namespace harborline
