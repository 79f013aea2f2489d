/*
 * Spawns a program with its output redirected to descriptors that this process keeps, then
 * collects what it wrote and how it ended. Memory files take output of any length without a
 * reader, but a pseudo-terminal has a small buffer, so `wait` and `waitForTerminalText` both keep
 * emptying it through `drainTerminal` into one growing text. `m_ending` is set once the child is
 * reaped or was found never to have started; from then on nothing signals its process id.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace harborline::testing {
namespace {

std::string readAll(int fd) {
    std::string text;
    // The child writes through a duplicate of this descriptor and shares its offset, which
    // therefore stands after the last byte written; without the rewind nothing would be read.
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) == -1) {
        return text;
    }
    char buffer[65536];
    ssize_t count = 0;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa", and once in "aaa".
std::size_t occurrences(std::string_view text, std::string_view marker) {
    std::size_t count = 0;
    for (std::size_t at = text.find(marker); at != std::string_view::npos;
         at = text.find(marker, at + marker.size())) {
        ++count;
    }
    return count;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           Options options) {
    m_output = ::memfd_create("child-output", MFD_CLOEXEC);
    int terminalSide = -1;
    if (options.terminalErrors) {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        m_terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_terminal < 0 || ::grantpt(m_terminal) != 0 || ::unlockpt(m_terminal) != 0) {
            ADD_FAILURE() << "cannot open a pseudo-terminal: " << std::strerror(errno);
            return;
        }
        terminalSide = ::open(::ptsname(m_terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    } else {
        m_errors = ::memfd_create("child-errors", MFD_CLOEXEC);
    }
    const int errorsFd = options.terminalErrors ? terminalSide : m_errors;
    if (m_output < 0 || errorsFd < 0) {
        ADD_FAILURE() << "cannot capture the output of " << program << ": " << std::strerror(errno);
        return;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The duplicates made by dup2 lose the close-on-exec flag, so the child keeps these two while
    // the original descriptors close when it starts.
    posix_spawn_file_actions_adddup2(&actions, m_output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorsFd, STDERR_FILENO);
    if (!options.workingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    }
    // The child starts with no signal blocked and the default handling of the ones tests send,
    // whatever this process does with them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& argument : argv) {
        pointers.push_back(argument.data());
    }
    // argv must end with a null pointer. The pointers refer into `argv`, which must not change
    // from here until the spawn.
    pointers.push_back(nullptr);
    const int spawned =
        ::posix_spawn(&m_pid, program.c_str(), &actions, &attributes, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (terminalSide >= 0) {
        ::close(terminalSide);  // the child holds its own; its end closes the terminal
    }
    if (spawned != 0) {
        // A failed spawn leaves the id unspecified; -1 makes `signal`, `wait` and the destructor
        // treat the child as never started. The error comes as the return value, not in errno.
        m_pid = -1;
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
    }
}

ChildProcess::~ChildProcess() {
    // Once reaped, the id may belong to another process, so a child with a recorded ending is not
    // killed.
    if (m_pid > 0 && !m_ending) {
        ::kill(m_pid, SIGKILL);
        wait();
    }
    for (const int fd : {m_output, m_errors, m_terminal}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void ChildProcess::signal(int number) const {
    if (m_pid > 0 && !m_ending) {
        ::kill(m_pid, number);
    }
}

// Does at most one read of up to 4096 bytes, after waiting up to the timeout for something to
// arrive. A timeout leaves the terminal open; the end of the terminal sets `m_terminal` to -1,
// which callers use as their loop condition.
void ChildProcess::drainTerminal(int timeoutMilliseconds) {
    if (m_terminal < 0) {
        return;
    }
    pollfd entry{m_terminal, POLLIN, 0};
    if (::poll(&entry, 1, timeoutMilliseconds) <= 0) {
        return;
    }
    char buffer[4096];
    const ssize_t count = ::read(m_terminal, buffer, sizeof buffer);
    if (count > 0) {
        m_terminalText.append(buffer, static_cast<std::size_t>(count));
    } else {
        // EIO: every holder of the other side has closed it.
        ::close(m_terminal);
        m_terminal = -1;
    }
}

bool ChildProcess::waitForTerminalText(std::string_view marker, int count,
                                       std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The whole text is searched each time, so a marker split between two reads still counts, as
    // does one read by an earlier call.
    while (occurrences(m_terminalText, marker) < static_cast<std::size_t>(count)) {
        if (m_terminal < 0 || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        drainTerminal(10);
    }
    return true;
}

ChildProcess::Ending ChildProcess::wait() {
    if (m_ending) {
        return *m_ending;
    }
    Ending ending;
    if (m_pid <= 0) {
        m_ending = ending;
        return ending;
    }
    int status = 0;
    pid_t waited = 0;
    do {
        // Keep reading the terminal meanwhile, so that a child writing to it never blocks.
        drainTerminal(0);
        // While the terminal is open the call must not block, or a child with a full terminal
        // buffer would never finish. Once it is closed, a blocking wait is enough.
        waited = ::waitpid(m_pid, &status, m_terminal >= 0 ? WNOHANG : 0);
        if (waited == 0) {
            // Doubles as the pause between two looks at the child, cut short when text arrives.
            drainTerminal(5);
        }
    } while (waited == 0 || (waited == -1 && errno == EINTR));
    // Text written just before the end may still be buffered. The loop runs until every holder of
    // the other side has closed it, including processes the child started.
    while (m_terminal >= 0) {
        drainTerminal(100);
    }
    if (waited == m_pid) {
        if (WIFEXITED(status)) {
            ending.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            ending.signal = WTERMSIG(status);
        }
    }
    m_ending = ending;
    return ending;
}

std::string ChildProcess::output() { return readAll(m_output); }

std::string ChildProcess::errors() { return m_errors >= 0 ? readAll(m_errors) : m_terminalText; }

ToolRun runToEnd(const std::string& program, const std::vector<std::string>& arguments,
                 ChildProcess::Options options) {
    ChildProcess child(program, arguments, std::move(options));
    ToolRun run;
    // Must come before the two reads, which are complete only after the child's end. If the start
    // failed, the ending holds neither code nor signal and `exitCode` gives -1.
    run.ending = child.wait();
    run.output = child.output();
    run.errors = child.errors();
    return run;
}

}  // namespace harborline::testing
