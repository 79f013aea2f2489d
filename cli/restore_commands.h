// harborline-sync's way back: `versions` lists what a backup folder holds of a pair's items, and
// `restore` puts an item (a file, a link or a folder) back from it, never replacing anything.
// Both read only the drive, so a backup folder from another machine works without any settings.
//
//   harborline-sync versions BACKUP_FOLDER PAIR [PATH] [--json]
//   harborline-sync restore BACKUP_FOLDER PAIR PATH --to FOLDER [--archived STAMP | --at TIME]
//                                                  [--json]
//
// Exit status: 0 everything listed or restored; 1 some items could not be restored (each named
// with its cause); 2 bad arguments, or nothing matches PATH (at that time); 3 the drive went away
// during the restore; 4 cancelled (SIGINT, SIGTERM). Main thread only.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

namespace harborline::cli {

class RestoreCommands {
  public:
    // Adds the two subcommands to `app`.
    explicit RestoreCommands(CLI::App& app);

    // After parsing: runs the subcommand that was given and returns its exit status; nothing
    // when neither was given.
    std::optional<int> runParsed();

  private:
    int versions();
    int restore();

    CLI::App* m_versions = nullptr;
    CLI::App* m_restore = nullptr;
    std::string m_backupFolder;
    std::string m_pair;
    std::string m_path;
    std::string m_to;
    std::string m_archived;
    std::string m_at;
    bool m_json = false;
};

}  // namespace harborline::cli
