// A program run as a child process, for tests of command-line tools: arguments passed as given
// (no shell), standard output captured in memory, standard error captured in memory or put on a
// pseudo-terminal so that the program takes it for a terminal (and the test can read what it
// writes there while it runs). Used from one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harborline::testing {

class ChildProcess {
  public:
    struct Options {
        std::string workingFolder;    // empty: this process's
        bool terminalErrors = false;  // standard error on a pseudo-terminal
    };

    // How the child ended: its exit code, or the signal that ended it.
    struct Ending {
        std::optional<int> exitCode;
        std::optional<int> signal;
    };

    // Starts `program` with `arguments` (argv[1] onwards). Fails the current test when it cannot.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 Options options);
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments)
        : ChildProcess(program, arguments, Options{}) {}
    // Kills a child that is still running and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    void signal(int number) const;

    // Reads the terminal until `marker` has appeared `count` times in all that was read, the
    // child closed it, or `limit` passed. Returns whether the marker was seen that often. Only
    // with `terminalErrors`.
    bool waitForTerminalText(std::string_view marker, int count,
                             std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Waits for the end (once; later calls return the same ending).
    Ending wait();

    // What the child wrote, complete once `wait` returned.
    std::string output();
    std::string errors();

  private:
    void drainTerminal(int timeoutMilliseconds);

    pid_t m_pid = -1;
    int m_output = -1;    // memory file holding standard output
    int m_errors = -1;    // memory file holding standard error, or -1
    int m_terminal = -1;  // the pseudo-terminal's controlling side, or -1
    std::string m_terminalText;
    std::optional<Ending> m_ending;
};

// Runs a program to its end.
struct ToolRun {
    ChildProcess::Ending ending;
    std::string output;
    std::string errors;

    // The exit code, or -1 when a signal ended the program.
    int exitCode() const { return ending.exitCode.value_or(-1); }
};
ToolRun runToEnd(const std::string& program, const std::vector<std::string>& arguments,
                 ChildProcess::Options options = {});

}  // namespace harborline::testing
