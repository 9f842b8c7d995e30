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

namespace {

// What the holder writes into the lock file: its process id and the path of
// its socket, a line each.
constexpr qint64 maxLockText = 4096;

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

SingleInstance::SingleInstance(const QString& name, const QString& storeFolder, QObject* parent)
    : QObject(parent), m_name(name), m_storeFolder(storeFolder) {
    Z_TRACE();
}

SingleInstance::~SingleInstance() {
    // The lock goes with the descriptor; the file stays, so a process that
    // opened it meanwhile still locks the same file.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::lockPath(const QString& storeFolder) {
    // Not named after the store's files, which the user may be told to move
    // aside together: the lock must stay where every start looks for it.
    return storeFolder + QStringLiteral("/instance.lock");
}

SingleInstance::Lock SingleInstance::lock(const QString& path) {
    // A lock on an open descriptor, which the kernel drops when the process
    // ends however it ends: no stale lock, no PID to check, and nothing
    // synced to disk on the way to the first window. Children do not inherit
    // it. A lock file another user made (root's, from a start under sudo) is
    // locked through a read-only descriptor.
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EACCES)
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Z_LOG_ERROR(QStringLiteral("single-instance lock %1: %2").arg(path, errnoText(errno)));
        return Lock::failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK)
            Z_LOG_ERROR(QStringLiteral("single-instance lock %1: %2").arg(path, errnoText(error)));
        ::close(fd);
        return error == EWOULDBLOCK ? Lock::heldElsewhere : Lock::failed;
    }
    m_lockFd = fd;
    return Lock::taken;
}

QString SingleInstance::runtimeFolder() {
    // The session's private folder, where Qt accepts it (it checks the owner
    // and the mode).
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString session = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (QDir::cleanPath(session) == QDir::cleanPath(QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"))))
            return session;
    }
    // Otherwise one of this user's in /tmp, not in $TMPDIR (Qt's fallback):
    // the socket must not lie where another user can take its name. Made
    // private, and refused unless it is a folder of this user's that only
    // they can enter.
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

bool SingleInstance::handOver(const QString& lockPath) {
    // A short blocking hand-over before this process ends; no event loop
    // runs. The first process may be between its lock and its socket: it is
    // given a moment. The way in is read from the lock file each time, as
    // the holder writes it once it listens.
    QLocalSocket socket;
    const QDeadlineTimer deadline(2000);
    QString socketPath;
    for (;;) {
        QFile lockFile(lockPath);
        if (lockFile.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> lines = lockFile.read(maxLockText).split('\n');
            // Whole lines only: the holder may be writing it.
            if (lines.size() >= 3)
                socketPath = QFile::decodeName(lines[1]);
        }
        if (!socketPath.isEmpty()) {
            socket.connectToServer(socketPath);
            if (socket.waitForConnected(500))
                break;
        }
        if (deadline.hasExpired()) {
            Z_LOG_ERROR(QStringLiteral("Zorvan already runs on the store in %1 but did not answer%2; end it "
                                       "(or wait for it to finish starting) and start Zorvan again")
                            .arg(QDir::toNativeSeparators(m_storeFolder),
                                 socketPath.isEmpty() ? QString() : QStringLiteral(" at ") + socketPath));
            return false;
        }
        QThread::msleep(50);
    }
    socket.write("activate\n");
    const bool written = socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    if (!written) {
        Z_LOG_ERROR(QStringLiteral("Zorvan already runs but did not take the request at %1; end it and "
                                   "start Zorvan again")
                        .arg(socketPath));
        return false;
    }
    Z_LOG_NOTICE(QStringLiteral("Zorvan already runs; asked it to show its window"));
    return true;
}

bool SingleInstance::claim() {
    Z_TRACE();
    const QString path = lockPath(m_storeFolder);
    const Lock taken = lock(path);
    if (taken == Lock::failed) {
        // Two processes must never share one store: without the lock none starts.
        Z_LOG_ERROR(QStringLiteral("Zorvan cannot make sure it runs only once (see above): make %1 a folder "
                                   "of yours that you can write to, and start Zorvan again")
                        .arg(QDir::toNativeSeparators(m_storeFolder)));
        return false;
    }
    if (taken == Lock::heldElsewhere) {
        handOver(path);
        return false;
    }
    QString folder = runtimeFolder();
    if (folder.isEmpty())
        folder = QDir::tempPath();
    // One socket per store: two stores of one user (another data folder)
    // each keep their own way in.
    const QByteArray storeKey =
        QCryptographicHash::hash(QFile::encodeName(QDir(m_storeFolder).absolutePath()),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(12);
    const QString socketPath = folder + QLatin1Char('/') + m_name + QLatin1Char('-') +
                               QLatin1String(storeKey) + QStringLiteral(".socket");
    QLocalServer::removeServer(socketPath); // a socket left by a process that died
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath))
        Z_LOG_ERROR(QStringLiteral("single-instance socket: ") + m_server->errorString());
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (auto* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains("activate"))
                    Q_EMIT activationRequested();
            });
        }
    });
    // The way in, for whoever finds the lock taken. A lock file locked
    // read-only (another user's) cannot say it: later starts say so.
    const QByteArray text = QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                            QFile::encodeName(m_server->fullServerName()) + '\n';
    if (::ftruncate(m_lockFd, 0) != 0 ||
        ::pwrite(m_lockFd, text.constData(), size_t(text.size()), 0) != text.size())
        Z_LOG_ERROR(QStringLiteral("single-instance lock %1: %2").arg(path, errnoText(errno)));
    return true;
}
