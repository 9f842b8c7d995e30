#include "app/SingleInstance.h"

#include "support/Log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent), m_name(name) {
    Z_TRACE();
}

SingleInstance::~SingleInstance() {
    // The lock goes with the descriptor; the file stays, so a process that
    // opened it meanwhile still locks the same file.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

SingleInstance::Lock SingleInstance::lock(const QString& path) {
    // A lock on an open descriptor, which the kernel drops when the process
    // ends however it ends: no stale lock, no PID to check, and nothing
    // written or synced to disk on the way to the first window. Children do
    // not inherit it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        Z_LOG_ERROR(QStringLiteral("single-instance lock %1: %2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return Lock::failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK)
            Z_LOG_ERROR(QStringLiteral("single-instance lock %1: %2")
                            .arg(path, QString::fromLocal8Bit(std::strerror(error))));
        ::close(fd);
        return error == EWOULDBLOCK ? Lock::heldElsewhere : Lock::failed;
    }
    // The file reads as Qt's lock file of this process, as earlier versions
    // wrote it: they take it as held while this process lives and as stale
    // once it has ended.
    const QByteArray owner = QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                             QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n' +
                             QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() +
                             '\n' + QSysInfo::bootUniqueId() + '\n';
    if (::ftruncate(fd, 0) != 0 || ::write(fd, owner.constData(), size_t(owner.size())) != owner.size())
        Z_LOG_ERROR(QStringLiteral("single-instance lock %1: %2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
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
    // every start must find the same lock and socket, whatever temporary
    // folder its terminal or launcher gave it. Made private, and refused
    // unless it is a folder of this user's that only they can enter.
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

bool SingleInstance::claim() {
    Z_TRACE();
    QString folder = runtimeFolder();
    if (folder.isEmpty())
        folder = QDir::tempPath();
    // The hand-over socket lies beside the lock, so whoever finds the lock
    // taken also finds the way in.
    const QString base = folder + QLatin1Char('/') + m_name;
    const QString socketPath = base + QStringLiteral(".socket");
    const Lock taken = lock(base + QStringLiteral(".lock"));
    if (taken == Lock::failed) {
        // Two processes must never share one store: without the lock none starts.
        Z_LOG_ERROR(QStringLiteral("Zorvan cannot make sure it runs only once (see above): make %1 a folder "
                                   "of yours that you can write to, and start Zorvan again")
                        .arg(folder));
        return false;
    }
    if (taken == Lock::heldElsewhere) {
        // A short blocking hand-over before this process ends; no event loop
        // runs. The first process may be between its lock and its socket:
        // it is given a moment.
        QLocalSocket socket;
        const QDeadlineTimer deadline(2000);
        bool connected = false;
        for (;;) {
            socket.connectToServer(socketPath);
            connected = socket.waitForConnected(500);
            if (connected || deadline.hasExpired())
                break;
            QThread::msleep(50);
        }
        if (connected) {
            socket.write("activate\n");
            connected = socket.waitForBytesWritten(2000);
            socket.disconnectFromServer();
        }
        if (connected)
            Z_LOG_NOTICE(QStringLiteral("Zorvan already runs; asked it to show its window"));
        else
            Z_LOG_ERROR(
                QStringLiteral("Zorvan already runs but did not answer at %1; end it (or wait for it to "
                               "finish starting) and start Zorvan again")
                    .arg(socketPath));
        return false;
    }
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
    return true;
}
