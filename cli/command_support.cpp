#include "cli/command_support.h"

#include <filesystem>
#include <iostream>

namespace harborline::cli {

void printError(const std::string& sentence) {
    std::cerr << "harborline-sync: " << sentence << "\n";
}

std::string absolutePath(const std::string& path) {
    std::error_code error;
    auto absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
    if (error) {
        return std::filesystem::absolute(path).lexically_normal().string();
    }
    std::string text = absolute.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

bool isWithin(const std::string& path, const std::string& folder) {
    if (folder == "/") {
        return true;
    }
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

SignalCanceller::SignalCanceller(std::stop_source& stopSource) {
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
    sigaddset(&m_signals, SIGTERM);
    sigaddset(&m_signals, SIGUSR2);  // only ever sent by the destructor, to end the waiter
    pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
    m_waiter = std::jthread([this, &stopSource](std::stop_token) {
        int received = 0;
        while (sigwait(&m_signals, &received) == 0) {
            if (received == SIGUSR2) {
                return;  // shutting down
            }
            stopSource.request_stop();
        }
    });
}

SignalCanceller::~SignalCanceller() { pthread_kill(m_waiter.native_handle(), SIGUSR2); }

}  // namespace harborline::cli
