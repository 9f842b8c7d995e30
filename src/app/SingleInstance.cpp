#include "app/SingleInstance.h"

#include "support/Log.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// What the holder writes into the lock file: its process id, the path of
// its socket and, once it quits, "quitting", a line each.
constexpr qint64 maxLockText = 4096;
// How long a start waits for the running process to answer, or, once that
// says it quits, to end (a quit ends the process within a bound of its own,
// QuitDeadline; one that outlives this is held by the kernel).
constexpr int answerWaitMs = 10000;
constexpr int quitWaitMs = 10000;

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// This user's private folder in /tmp, made when missing; empty when it
// cannot be had or is not a private folder of this user's.
QString privateTempFolder() {
    // Not in $TMPDIR (Qt's fallback): the socket must not lie where another
    // user can take its name.
    const QByteArray folder = "/tmp/zorvan-" + QByteArray::number(geteuid());
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat status {};
    if (::lstat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
        (status.st_mode & 0077) != 0) {
        Z_LOG_ERROR(QStringLiteral("single-instance folder %1 is not a private folder of this user's")
                        .arg(QFile::decodeName(folder)));
        return {};
    }
    return QFile::decodeName(folder);
}

// Asks the process listening at `socketPath` to activate; true once it
// answers that it did. A process that quits answers nothing.
bool askToActivate(const QString& socketPath) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(500))
        return false;
    socket.write("activate\n");
    if (!socket.waitForBytesWritten(2000))
        return false;
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(2000))
        answer += socket.read(64);
    socket.disconnectFromServer();
    return answer.startsWith("activated");
}

} // namespace

SingleInstance::SingleInstance(const QString& name, const QString& storeFolder, QObject* parent)
    : QObject(parent), m_name(name), m_storeFolder(storeFolder) {
    Z_TRACE();
}

SingleInstance::~SingleInstance() {
    // Let go last, as the process ends: a start that waited for this one
    // opens the store only once it has closed. The file stays, so a process
    // that opened it meanwhile still locks the same file.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

QString SingleInstance::lockPath(const QString& storeFolder) {
    // Not named after the store's files, which the user may be told to move
    // aside together: it must stay where every start looks for it.
    return storeFolder + QStringLiteral("/instance.lock");
}

SingleInstance::Lock SingleInstance::lock(int fd, const QString& path, int* held) {
    // A lock on an open descriptor, which the kernel drops when the process
    // ends however it ends: no stale lock, no PID to check, and nothing
    // synced to disk on the way to the first window. Children do not
    // inherit it (close-on-exec).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK)
            Z_LOG_ERROR(QStringLiteral("single-instance lock %1: %2").arg(path, errnoText(error)));
        ::close(fd);
        return error == EWOULDBLOCK ? Lock::heldElsewhere : Lock::failed;
    }
    *held = fd;
    return Lock::taken;
}

SingleInstance::Lock SingleInstance::lockFolder() {
    // The folder itself: it cannot be deleted while it holds the store, and a
    // read-only descriptor of it locks on a read-only mount too. (No
    // descriptor of the store file is opened beside SQLite's.)
    const int fd = ::open(QFile::encodeName(m_storeFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        Z_LOG_ERROR(QStringLiteral("single-instance lock %1: %2").arg(m_storeFolder, errnoText(errno)));
        return Lock::failed;
    }
    return lock(fd, m_storeFolder, &m_folderFd);
}

SingleInstance::Lock SingleInstance::lockFile() {
    // A lock file another user made (root's, from a start under sudo), or
    // one in a folder that cannot be written to, is locked through a
    // read-only descriptor.
    const QString path = lockPath(m_storeFolder);
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    m_wayInWritable = fd >= 0;
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Lock::failed; // a folder that cannot be written to, without one: the folder's lock holds
    return lock(fd, path, &m_lockFd);
}

QString SingleInstance::runtimeFolder() {
    // The session's private folder, where Qt accepts it (it checks the owner
    // and the mode).
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString session = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (QDir::cleanPath(session) == QDir::cleanPath(QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"))))
            return session;
    }
    // Otherwise one of this user's in /tmp, the same for all its starts.
    return privateTempFolder();
}

bool SingleInstance::handOver() {
    // A blocking hand-over before this process ends; no event loop runs.
    // The first process may be between its lock and its socket, or quitting:
    // it is asked until it answers, or waited for until it has ended. The
    // way in is read from the lock file each time, as the holder writes it
    // once it listens and again as it quits.
    QDeadlineTimer deadline(answerWaitMs);
    bool waitingForQuit = false;
    QString socketPath;
    for (;;) {
        QFile lockFile(lockPath(m_storeFolder));
        bool quitting = false;
        if (lockFile.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> lines = lockFile.read(maxLockText).split('\n');
            // Whole lines only: the holder may be writing it.
            if (lines.size() >= 3) {
                socketPath = QFile::decodeName(lines[1]);
                quitting = lines[2] == "quitting";
            }
        }
        if (quitting && !waitingForQuit) {
            waitingForQuit = true;
            deadline = QDeadlineTimer(quitWaitMs);
            Z_LOG_NOTICE(QStringLiteral("Zorvan is quitting on the store in %1; waiting for it to end")
                             .arg(QDir::toNativeSeparators(m_storeFolder)));
        }
        // Where the lock file cannot hold the way in (a folder that cannot
        // be written to), the holder listens where every start looks.
        // A process that quits answers none of them.
        QStringList ways;
        if (!socketPath.isEmpty())
            ways << socketPath;
        for (const QString& folder : {privateTempFolder(), runtimeFolder()})
            if (!folder.isEmpty() && !ways.contains(socketIn(folder)))
                ways << socketIn(folder);
        for (const QString& way : ways) {
            if (askToActivate(way)) {
                Z_LOG_NOTICE(QStringLiteral("Zorvan already runs; asked it to show its window"));
                return true;
            }
        }
        const Lock taken = lockAll();
        if (taken == Lock::taken) {
            Z_LOG_NOTICE(QStringLiteral("The Zorvan that held the store in %1 has ended; this one starts")
                             .arg(QDir::toNativeSeparators(m_storeFolder)));
            return false;
        }
        if (taken == Lock::failed || deadline.hasExpired()) {
            m_failure =
                waitingForQuit
                    ? QStringLiteral(
                          "The Zorvan that quit on the store in %1 has not ended (the system holds "
                          "it: a folder it read may lie on a mount that stopped answering); start "
                          "Zorvan again once it has ended")
                          .arg(QDir::toNativeSeparators(m_storeFolder))
                    : QStringLiteral("Zorvan already runs on the store in %1 but did not answer%2; end it "
                                     "(or wait for it to finish starting or quitting) and start Zorvan again")
                          .arg(QDir::toNativeSeparators(m_storeFolder),
                               socketPath.isEmpty() ? QString() : QStringLiteral(" at ") + socketPath);
            Z_LOG_ERROR(m_failure);
            return false;
        }
        QThread::msleep(50);
    }
}

QString SingleInstance::socketIn(const QString& folder) const {
    // One socket per store: two stores of one user (another data folder)
    // each keep their own way in.
    const QByteArray storeKey =
        QCryptographicHash::hash(QFile::encodeName(QDir(m_storeFolder).absolutePath()),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(12);
    return folder + QLatin1Char('/') + m_name + QLatin1Char('-') + QLatin1String(storeKey) +
           QStringLiteral(".socket");
}

SingleInstance::Lock SingleInstance::lockAll() {
    const Lock folder = lockFolder();
    if (folder != Lock::taken)
        return folder;
    if (lockFile() == Lock::heldElsewhere) {
        // A start of an earlier version runs on the store.
        ::close(std::exchange(m_folderFd, -1));
        return Lock::heldElsewhere;
    }
    return Lock::taken;
}

void SingleInstance::writeWayIn(const QByteArray& socketPath, bool quitting) {
    if (m_lockFd < 0 || !m_wayInWritable)
        return;
    const QByteArray text = QByteArray::number(QCoreApplication::applicationPid()) + '\n' + socketPath +
                            '\n' + (quitting ? QByteArray("quitting\n") : QByteArray());
    // Cut to the new length, never to nothing: the file keeps its one block.
    // A block freed is given back to the disk at once where the mount
    // discards (ext4 -o discard), and the call waits for the device: under
    // load that held the first window for a second. A start reading
    // meanwhile finds a part of what the file said before, as it did
    // between this process's lock and its first write.
    if (::ftruncate(m_lockFd, text.size()) != 0 ||
        ::pwrite(m_lockFd, text.constData(), size_t(text.size()), 0) != text.size())
        Z_LOG_ERROR(
            QStringLiteral("single-instance lock %1: %2").arg(lockPath(m_storeFolder), errnoText(errno)));
}

void SingleInstance::listen() {
    // No way in yet: what a process before this one left there is not read.
    writeWayIn({}, false);
    QString folder = m_wayInWritable ? runtimeFolder() : privateTempFolder();
    // Both are this user's alone (mode 0700, checked): no other user reaches
    // a socket in them. Only in a shared folder does the socket need Qt's
    // access option, which makes it in a folder of its own and removes that
    // folder after (where the mount discards, a wait for the disk).
    const bool privateFolder = !folder.isEmpty();
    if (!privateFolder)
        folder = QDir::tempPath();
    const QString socketPath = socketIn(folder);
    QLocalServer::removeServer(socketPath); // a socket left by a process that died
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(privateFolder ? QLocalServer::NoOptions : QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath))
        Z_LOG_ERROR(QStringLiteral("single-instance socket: ") + m_server->errorString());
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (auto* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->readAll().contains("activate") || m_quitting)
                    return;
                Q_EMIT activationRequested();
                socket->write("activated\n");
                socket->flush();
            });
        }
    });
    // The way in, for whoever finds the lock taken.
    writeWayIn(QFile::encodeName(m_server->fullServerName()), false);
    if (auto* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &SingleInstance::stopHandingOver);
}

void SingleInstance::stopHandingOver() {
    Z_TRACE();
    if (m_quitting)
        return;
    m_quitting = true;
    // A start from now on waits for this process to end, which lets go of
    // the lock only after the store has closed.
    writeWayIn({}, true);
    if (m_server)
        m_server->close();
}

bool SingleInstance::claim() {
    Z_TRACE();
    const Lock taken = lockAll();
    if (taken == Lock::failed) {
        // Two processes must never share one store: without the lock none starts.
        m_failure = QStringLiteral("Zorvan cannot make sure it runs only once (see its log): make %1 a "
                                   "folder of yours, and start Zorvan again")
                        .arg(QDir::toNativeSeparators(m_storeFolder));
        Z_LOG_ERROR(m_failure);
        return false;
    }
    // A running process that answers takes the start; one that has ended
    // meanwhile leaves the store to this one.
    if (taken == Lock::heldElsewhere && (handOver() || m_folderFd < 0))
        return false;
    listen();
    return true;
}
