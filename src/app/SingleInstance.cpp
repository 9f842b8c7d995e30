#include "app/SingleInstance.h"

#include "support/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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

bool SingleInstance::lock(const QString& path) {
    // A lock on an open descriptor, which the kernel drops when the process
    // ends however it ends: no stale lock, no PID to check, and nothing
    // written or synced to disk on the way to the first window. Children do
    // not inherit it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        Z_LOG_ERROR(QStringLiteral("single-instance lock %1: %2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            Z_LOG_ERROR(QStringLiteral("single-instance lock %1: %2")
                            .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        ::close(fd);
        return false;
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
    return true;
}

bool SingleInstance::claim() {
    Z_TRACE();
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    if (!lock(folder + QLatin1Char('/') + m_name + QStringLiteral(".lock"))) {
        QLocalSocket socket;
        socket.connectToServer(m_name);
        // A short blocking hand-over before this process ends; no event loop runs.
        if (socket.waitForConnected(2000)) {
            socket.write("activate\n");
            socket.waitForBytesWritten(2000);
            socket.disconnectFromServer();
        }
        Z_LOG_NOTICE(QStringLiteral("Zorvan already runs; asked it to show its window"));
        return false;
    }
    QLocalServer::removeServer(m_name); // a socket left by a process that died
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name))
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
