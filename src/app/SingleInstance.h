#pragma once

// Keeps one Zorvan process per user: the first holds a lock file and listens
// on a local socket beside it, in the session's runtime folder
// (runtimeFolder()); a later start finds the lock taken, asks the running
// process through the socket to activate its window, and ends. So two
// processes never share one object store.

#include <QObject>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `name` tells instances of different users or test runs apart.
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True for the first process; otherwise the running one has been asked to
    // activate and this one should end.
    bool claim();
    // Where the lock and the socket live: $XDG_RUNTIME_DIR, else a private
    // folder of this user's in /tmp; the same for every start of the user,
    // whatever its $TMPDIR. Empty when neither can be had.
    static QString runtimeFolder();

Q_SIGNALS:
    // Another start asked this process to show itself.
    void activationRequested();

private:
    enum class Lock { taken, heldElsewhere, failed };
    // Takes the lock on the file at `path`: taken, held by another process,
    // or failed (the file cannot be opened or locked).
    Lock lock(const QString& path);

    QString m_name;
    int m_lockFd = -1;
    QLocalServer* m_server = nullptr;
};
