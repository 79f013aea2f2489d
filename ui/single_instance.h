// `SingleInstance` keeps Harborline to one running process per user session. The first process
// listens on a local socket in the user's runtime folder ($XDG_RUNTIME_DIR, private to the
// user); a later one finds it listening, asks it to bring its panel forward, and exits. A socket
// left behind by a process that crashed is found unanswered and replaced. A lock file beside
// the socket makes the check and the start of listening one step, so two processes started at
// the same moment cannot both become the running one.
//
// Threads: the main thread; `activationRequested` is emitted from its event loop.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace harborline::ui {

class SingleInstance final : public QObject {
    Q_OBJECT
  public:
    // The socket "harborline.socket" in the user's runtime folder.
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);

    // True when this process is now the running instance (it listens from now on). False when
    // another instance runs: it has been asked to come forward, and this process should end.
    // A runtime folder where nothing can be created gives true without listening: better two
    // instances than none.
    bool claim();

    bool isListening() const { return m_server.isListening(); }

  signals:
    // Another launch asked this instance to bring its panel forward.
    void activationRequested();

  private:
    bool askRunningInstance();

    QString m_socketPath;
    QLocalServer m_server;
};

}  // namespace harborline::ui
