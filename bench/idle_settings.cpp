// Writes the settings of a configured application for the idle-memory benchmark: a backup folder
// and some source folders, remembered through the product's own bookmarks so that the
// application finds them at start as if the user had chosen them:
//   idle_settings SETTINGS_FOLDER BACKUP_FOLDER SOURCE_FOLDER...
#include <cstdio>
#include <string>

#include "app/app_settings.h"
#include "engine/volume_identity.h"
#include "platform/bookmarks.h"
#include "platform/file_system.h"
#include "platform/volumes.h"

int main(int argc, char** argv) {
    using namespace harborline;
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: idle_settings SETTINGS_FOLDER BACKUP_FOLDER SOURCE_FOLDER...\n");
        return 2;
    }
    const auto fileSystem = platform::makeLinuxFileSystem();
    const auto volumes = platform::makeLinuxVolumes();
    const auto identityOf = [](const platform::VolumeInfo& volume) {
        return VolumeIdentity::identity(volume.uuid, volume.remountURL);
    };
    const auto bookmarks = platform::makeBookmarks(*volumes, identityOf);

    app::AppSettings settings;
    const std::string backup = argv[2];
    const auto rootBookmark = bookmarks->create(backup);
    const auto volume = volumes->volumeInfo(backup);
    if (!rootBookmark || !volume || !identityOf(*volume)) {
        std::fprintf(stderr, "idle_settings: cannot remember the backup folder %s\n", argv[2]);
        return 1;
    }
    settings.drive = app::DriveTarget{*identityOf(*volume), volume->volumeRoot.value_or(backup),
                                      *rootBookmark, backup};
    for (int i = 3; i < argc; ++i) {
        const std::string source = argv[i];
        const auto sourceBookmark = bookmarks->create(source);
        if (!sourceBookmark) {
            std::fprintf(stderr, "idle_settings: cannot remember the folder %s\n", argv[i]);
            return 1;
        }
        settings.pairs.push_back(app::FolderPair{Uuid::random(), *sourceBookmark, source,
                                                 "source-" + std::to_string(i - 2), true});
    }
    app::SettingsStore(*fileSystem, argv[1]).save(settings);
    return 0;
}
