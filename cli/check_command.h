// `harborline-sync check SOURCE BACKUP_FOLDER [--name NAME] [--pair-id UUID] [--repair] [--json]`:
// reads every copy the pair's manifest lists on the drive and reports each damaged or missing
// one (see engine/backup_check.h); with --repair, archives each damaged copy and copies its
// source again.
//
// Exit status: 0 every copy is sound (or was repaired), 1 damaged or missing copies remain,
// 2 bad usage or no check possible, 4 cancelled.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace harborline::cli {

class CheckCommand {
  public:
    // Adds the command to `app`.
    explicit CheckCommand(CLI::App& app);

    bool parsed() const { return m_command->parsed(); }
    // Runs the check as parsed; returns the exit status.
    int run();

  private:
    CLI::App* m_command;
    std::string m_source;
    std::string m_backupFolder;
    std::string m_name;
    bool m_nameGiven = false;
    std::string m_pairID;
    bool m_repair = false;
    bool m_wait = false;
    bool m_json = false;
};

}  // namespace harborline::cli
