/*
 * Exercises VolumeMonitor from two sides. The lookup tests fill a fake volume table and ask for a
 * volume by identity, or for the identity of a path, without starting the monitor. The mount tests
 * start it over the real Linux volumes: its callbacks append to a list of events while the test
 * runs a manual queue until enough of them have arrived. In both, a disk is known by its UUID and
 * a network share by a "net:" text derived from its remount URL.
 */
#include "app/volume_monitor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_volumes.h"
#include "tests/support/loop_mount.h"
#include "tests/support/manual_queue.h"
#include "tests/support/temporary_folder.h"

namespace harborline::app {
namespace {

using platform::VolumeInfo;
using testing::FakeVolumes;
using testing::ManualQueue;

// A volume known by its UUID alone; with no remount URL given, the identity the tests expect is
// the UUID text unchanged.
VolumeInfo disk(std::string uuid) {
    VolumeInfo info;
    info.uuid = std::move(uuid);
    info.isInternal = false;
    return info;
}

VolumeInfo share(std::string url) {
    VolumeInfo info;
    info.remountURL = std::move(url);
    info.isInternal = false;
    return info;
}

class VolumeLookupTest : public ::testing::Test {
  protected:
    ManualQueue m_queue;
    FakeVolumes m_volumes;
    // Built from the two members above, so they must stay declared before it; they are also
    // destroyed after it.
    VolumeMonitor m_monitor{m_queue, m_volumes};
};

TEST_F(VolumeLookupTest, FindMountedVolumeMatchesIdentitiesExactly) {
    m_volumes.addVolume("/", disk("ROOT-UUID"));
    m_volumes.addVolume("/media/a", disk("AAAA-1111"));
    m_volumes.addVolume("/mnt/nas", share("smb://NAS.local:445/Backups/"));
    m_volumes.addVolume("/media/hidden", disk("HIDDEN-1"), /*visible=*/false);

    EXPECT_EQ(m_monitor.findMountedVolume("AAAA-1111"), "/media/a");
    // The share is found by its normalised form: "NAS.local" becomes "nas", ":445" and the last
    // slash go, and "Backups" is lower-cased. UUIDs get no such folding, as the next check shows.
    EXPECT_EQ(m_monitor.findMountedVolume("net:smb://nas/backups"), "/mnt/nas");
    EXPECT_EQ(m_monitor.findMountedVolume("aaaa-1111"), std::nullopt);  // exact text only
    EXPECT_EQ(m_monitor.findMountedVolume("BBBB-2222"), std::nullopt);
    EXPECT_EQ(m_monitor.findMountedVolume("HIDDEN-1"), std::nullopt);
}

TEST_F(VolumeLookupTest, FindMountedVolumeAnswersTheFirstOfEqualIdentities) {
    m_volumes.addVolume("/media/one", disk("SAME"));
    m_volumes.addVolume("/media/two", disk("SAME"));
    // With equal identities the volume added to the table first wins.
    EXPECT_EQ(m_monitor.findMountedVolume("SAME"), "/media/one");
}

TEST_F(VolumeLookupTest, UnreadableVolumeHasNoIdentityAndIsNeverFound) {
    m_volumes.addVolume("/media/broken", disk("BROKEN"));
    // Readable, but with neither UUID nor URL there is nothing to form an identity from.
    m_volumes.addVolume("/media/memory", VolumeInfo{});
    // The volume stays in the table with its UUID, so the lookups below show that a failed read
    // gives no identity.
    m_volumes.failReading("/media/broken");
    EXPECT_EQ(m_monitor.findMountedVolume("BROKEN"), std::nullopt);
    EXPECT_EQ(m_monitor.volumeIdentity("/media/broken/folder"), std::nullopt);
    EXPECT_EQ(m_monitor.volumeIdentity("/media/memory/folder"), std::nullopt);
    // No "/" was added in this test, so no volume holds this path.
    EXPECT_EQ(m_monitor.volumeIdentity("/nowhere"), std::nullopt);
}

TEST_F(VolumeLookupTest, VolumeIdentityOfAPathIsItsVolumes) {
    m_volumes.addVolume("/", disk("ROOT-UUID"));
    m_volumes.addVolume("/media/a", disk("AAAA-1111"));
    m_volumes.addVolume("/mnt/nas", share("nfs://filer:2049/export/"));
    EXPECT_EQ(m_monitor.volumeIdentity("/media/a/Photos/2024"), "AAAA-1111");
    // "/media/ab" starts with the text "/media/a" but is not below it; whole path components
    // count, so the root volume answers.
    EXPECT_EQ(m_monitor.volumeIdentity("/media/ab"), "ROOT-UUID");
    EXPECT_EQ(m_monitor.volumeIdentity("/mnt/nas/x"), "net:nfs://filer/export");
}

// Mounts are real: loop-mounted images below a temporary folder, seen through the kernel's table.
class VolumeMonitorMountTest : public ::testing::Test {
  protected:
    // The defaulted comparison lets a test compare whole lists, which checks the order and number
    // of events as well as their content.
    struct Event {
        std::string kind;
        std::string path;
        bool operator==(const Event&) const = default;
    };

    void SetUp() override {
        // Skipping returns before the monitor is started, and gtest then leaves out the test body.
        if (const auto reason = testing::LoopImage::unavailableReason()) {
            GTEST_SKIP() << "Skipped: " << *reason;
        }
        // Other tests may mount and unmount elsewhere meanwhile: only this folder's count.
        m_monitor.onMount = [this](const std::string& path) { record("mount", path); };
        m_monitor.onUnmount = [this](const std::string& path) { record("unmount", path); };
        // Started after both callbacks are set, so no event can arrive while they are still empty.
        const auto started = m_monitor.start();
        ASSERT_TRUE(started) << started.error().description;
    }

    void record(const char* kind, const std::string& path) {
        // The added slash keeps out a sibling folder whose name merely begins with this folder's
        // name.
        if (path.starts_with(m_folder.path() + "/")) {
            m_events.push_back({kind, path});
        }
    }

    // Counts every event since the start of the test, so callers pass the running total (1, then
    // 3, then 4), not the number of new events.
    bool waitForEvents(std::size_t count) {
        return m_queue.runUntil([&] { return m_events.size() >= count; });
    }

    testing::TemporaryFolder m_folder;
    ManualQueue m_queue;
    std::unique_ptr<platform::Volumes> m_volumes = platform::makeLinuxVolumes();
    VolumeMonitor m_monitor{m_queue, *m_volumes};
    std::vector<Event> m_events;
};

TEST_F(VolumeMonitorMountTest, ReportsTheMountAndTheUnmountTwice) {
    testing::LoopImage image(m_folder / "drive.img", testing::ImageFormat::ext4);
    ASSERT_TRUE(image.ok());
    // A tmpfs is no volume a user would pick: mounted first, it must not show up before the drive.
    const auto tmpfs = std::make_unique<testing::TmpfsMount>(m_folder / "memory");
    ASSERT_TRUE(tmpfs->ok());

    ASSERT_TRUE(image.mountAt(m_folder / "drive"));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(m_events, (std::vector<Event>{{"mount", m_folder / "drive"}}));
    EXPECT_EQ(m_monitor.volumeIdentity(m_folder / "drive"), image.blkidUuid());
    EXPECT_EQ(m_monitor.findMountedVolume(image.blkidUuid()), m_folder / "drive");

    ASSERT_TRUE(image.unmount());
    // One mount plus two reports of the single unmount make three.
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(m_events, (std::vector<Event>{{"mount", m_folder / "drive"},
                                            {"unmount", m_folder / "drive"},
                                            {"unmount", m_folder / "drive"}}));
    EXPECT_EQ(m_monitor.findMountedVolume(image.blkidUuid()), std::nullopt);

    // Mounted again elsewhere, the same drive is found at its new place.
    ASSERT_TRUE(image.mountAt(m_folder / "elsewhere"));
    ASSERT_TRUE(waitForEvents(4));
    EXPECT_EQ(m_events.back(), (Event{"mount", m_folder / "elsewhere"}));
    EXPECT_EQ(m_monitor.findMountedVolume(image.blkidUuid()), m_folder / "elsewhere");
}

TEST_F(VolumeMonitorMountTest, MountsBeforeStartAreNotReported) {
    testing::LoopImage image(m_folder / "drive.img", testing::ImageFormat::ext4);
    ASSERT_TRUE(image.mountAt(m_folder / "early"));
    // The fixture's own monitor has been running since SetUp, before the early mount. Only a
    // second monitor, with its own queue and started after that mount, can show what happens to
    // mounts that are already there.
    ManualQueue queue;
    VolumeMonitor late(queue, *m_volumes);
    std::vector<std::string> mounted;
    late.onMount = [&](const std::string& path) {
        if (path.starts_with(m_folder.path() + "/")) mounted.push_back(path);
    };
    ASSERT_TRUE(late.start());
    // Gives the test something to wait for: when this mount has been reported, the exact
    // comparison below shows that the early one was not reported before it.
    testing::LoopImage second(m_folder / "second.img", testing::ImageFormat::ext4);
    ASSERT_TRUE(second.mountAt(m_folder / "later"));
    ASSERT_TRUE(queue.runUntil([&] { return !mounted.empty(); }));
    EXPECT_EQ(mounted, std::vector<std::string>{m_folder / "later"});
}

}  // namespace
}  // namespace harborline::app
