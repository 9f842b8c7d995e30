#pragma once

// Keeps one Zorvan process per store: the first holds a lock file beside the
// store, in its folder, which every start on that store meets whatever its
// environment (its runtime folder, its temporary folder, its user's session);
// it listens on a local socket in the session's runtime folder
// (runtimeFolder()) and writes that socket's path into the lock file. A later
// start finds the lock taken, reads the way in from the lock file, asks the
// running process to activate its window, and ends before it opens the store.
// So two processes never share one object store.

#include <QObject>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `name` names the socket (it tells users and test runs apart);
    // `storeFolder` is the folder of the store, where the lock lies.
    SingleInstance(const QString& name, const QString& storeFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True for the first process; otherwise the running one has been asked to
    // activate (or the log says why it could not be) and this one should end.
    bool claim();
    // Where the socket lives: $XDG_RUNTIME_DIR, else a private folder of this
    // user's in /tmp; the same for every start of the user, whatever its
    // $TMPDIR. Empty when neither can be had.
    static QString runtimeFolder();
    // The lock file in `storeFolder`.
    static QString lockPath(const QString& storeFolder);

Q_SIGNALS:
    // Another start asked this process to show itself.
    void activationRequested();

private:
    enum class Lock { taken, heldElsewhere, failed };
    // Takes the lock on the file at `path`: taken, held by another process,
    // or failed (the file cannot be opened or locked).
    Lock lock(const QString& path);
    // Asks the process that holds the lock to activate; false when it
    // cannot be reached.
    bool handOver(const QString& lockPath);

    QString m_name;
    QString m_storeFolder;
    int m_lockFd = -1;
    QLocalServer* m_server = nullptr;
};
