#pragma once

// Keeps one Zorvan process per store: the first holds a lock on the store's
// folder itself (flock on a read-only descriptor of the folder, which no
// deletion of a file in it can undo, and which a read-only folder takes
// too), which every start on that store meets whatever its environment (its
// runtime folder, its temporary folder, its user's session). It listens on
// a local socket and writes that socket's path into `instance.lock` in the
// folder (also locked, so a start of an earlier version meets it too); where
// the folder cannot be written to, the socket lies at a place every start of
// the user can work out. A later start finds the lock taken, asks the
// running process to activate its window, waits for its answer, and ends
// before it opens the store. A process that has begun to quit answers no
// more: a start meanwhile waits until it has ended (it lets go of the lock
// last, after the store has closed) and then starts. So two processes never
// share one object store, and no start is handed to a process that quits.

#include <QObject>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `name` names the socket (it tells users and test runs apart);
    // `storeFolder` is the folder of the store, which is locked.
    SingleInstance(const QString& name, const QString& storeFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True for the first process, also once the process that held the store
    // has ended while this one waited; otherwise the running one has taken
    // the request to activate (or the log says why it could not) and this
    // one should end.
    bool claim();
    // Why claim() neither started nor handed the start over (the running
    // process did not answer, or the lock could not be had); empty when it
    // did. The start says it in a window, not only in the log.
    const QString& failure() const { return m_failure; }
    // From now on no start is handed over: this process quits. Called when
    // the application is about to quit.
    void stopHandingOver();
    // Where the socket lives: $XDG_RUNTIME_DIR, else a private folder of this
    // user's in /tmp; the same for every start of the user, whatever its
    // $TMPDIR. Empty when neither can be had.
    static QString runtimeFolder();
    // The file in `storeFolder` that holds the way to the running process.
    static QString lockPath(const QString& storeFolder);

Q_SIGNALS:
    // Another start asked this process to show itself.
    void activationRequested();

private:
    enum class Lock { taken, heldElsewhere, failed };
    // Takes the lock on `fd` (a folder's or the lock file's), closing it unless taken.
    static Lock lock(int fd, const QString& path, int* held);
    Lock lockFolder();
    // The folder's lock, then the file's; taken only when both are (or the
    // folder's where there is no lock file to be had).
    Lock lockAll();
    // Takes the lock file too, for a start of an earlier version, which
    // locks only that file; and keeps it to write the way in. A folder that
    // cannot be written to may have none: then only the folder is locked.
    Lock lockFile();
    // Asks the process that holds the lock to activate. True when it
    // answered; false when this process took the lock after the other
    // ended (m_folderFd set) or it could not be reached (logged).
    bool handOver();

    void listen();
    // The socket of this store in `folder`.
    QString socketIn(const QString& folder) const;
    void writeWayIn(const QByteArray& socketPath, bool quitting);

    QString m_name;
    QString m_storeFolder;
    QString m_failure;
    int m_folderFd = -1;
    int m_lockFd = -1;
    bool m_wayInWritable = false;
    bool m_quitting = false;
    QLocalServer* m_server = nullptr;
};
