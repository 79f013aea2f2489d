// harborline-sync: Harborline's sync engine from the shell, for headless use, scripts and
// benchmarks.
#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv) {
    CLI::App app{"harborline-sync: mirror a folder one way onto a backup drive, archiving instead of "
                 "deleting."};
    app.set_version_flag("--version", "harborline-sync 0.1.0");
    app.require_subcommand(0, 1);
    CLI11_PARSE(app, argc, argv);
    if (app.get_subcommands().empty()) {
        std::cout << app.help();
    }
    return 0;
}
