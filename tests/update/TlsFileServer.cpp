/*
 * Answers HTTPS requests on the loopback address with fixed responses. trustThrowawayAuthority()
 * has to succeed before a server is constructed: it has the openssl program make an authority and
 * a server certificate, keeps the certificate and its key in two function-local statics, and adds
 * the authority to the default TLS configuration. The constructor copies those statics into the
 * server's configuration once. From then on onReadable() gathers a connection's bytes until the
 * request head is complete, looks up the path, writes one answer and closes.
 */
#include "TlsFileServer.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>

namespace {

// Made on first use: TLS must not start before the application does.
QSslCertificate& serverCertificate() {
    static QSslCertificate certificate;
    return certificate;
}
QSslKey& serverKey() {
    static QSslKey key;
    return key;
}

// True only when the program ended by itself within a minute with code 0. A program that cannot be
// started also gives false, since waitForFinished() then fails.
bool openssl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

bool TlsFileServer::trustThrowawayAuthority(const QString& folder) {
    const QString ca = folder + QStringLiteral("/ca.pem");
    const QString caKey = folder + QStringLiteral("/ca.key");
    const QString key = folder + QStringLiteral("/server.key");
    const QString request = folder + QStringLiteral("/server.csr");
    const QString certificate = folder + QStringLiteral("/server.pem");
    const QString extensions = folder + QStringLiteral("/server.ext");
    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    // Clients connect by IP address, so the certificate must name it as an IP entry; a DNS entry
    // or the common name would not do for the host check.
    ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    ext.close();
    // The -nodes option leaves the keys unencrypted: openssl asks for no passphrase, and QSslKey
    // reads the file without one. The curve makes them EC keys, as the QSsl::Ec below expects.
    const QStringList curve{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // Three steps, each needing the files of those before: the self-signed authority, the server's
    // key and request, then the certificate signed by the authority. The first failure ends the
    // chain.
    if (!openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + curve +
                 QStringList{QStringLiteral("-keyout"), caKey, QStringLiteral("-out"), ca,
                             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                             QStringLiteral("/CN=Throwaway test CA")}) ||
        !openssl(QStringList{QStringLiteral("req")} + curve +
                 QStringList{QStringLiteral("-keyout"), key, QStringLiteral("-out"), request,
                             QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")}) ||
        !openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                  QStringLiteral("-CA"), ca, QStringLiteral("-CAkey"), caKey,
                  QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), certificate,
                  QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), extensions}))
        return false;
    serverCertificate() = QSslCertificate(readAll(certificate));
    serverKey() = QSslKey(readAll(key), QSsl::Ec);
    const QList<QSslCertificate> authority = QSslCertificate::fromData(readAll(ca));
    // Qt reports unreadable certificates and keys as null objects or an empty list, not as errors,
    // so they are checked before the authority is added.
    if (serverCertificate().isNull() || serverKey().isNull() || authority.isEmpty())
        return false;
    // The default configuration is copied, extended and set back, which keeps the authorities it
    // already had.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(authority);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

TlsFileServer::TlsFileServer(QObject* parent) : QObject(parent) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(serverCertificate());
    configuration.setPrivateKey(serverKey());
    m_server.setSslConfiguration(configuration);
    // No port is given, so the system picks a free one; url() asks the server for it.
    m_server.listen(QHostAddress::LocalHost);
    // The server offers a connection once its handshake is done.
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
            // Bytes that came before readyRead was connected would raise no new signal, so they
            // are read now. If there are none, the call just returns.
            onReadable(socket);
        }
    });
}

QUrl TlsFileServer::url(const QString& path) const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

void TlsFileServer::onReadable(QTcpSocket* socket) {
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    // A head may arrive in pieces. Until its blank line is there, the bytes stay in the buffer for
    // the next call.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    buffer.clear();
    ++m_requestCount;
    // "GET /z.zip HTTP/1.1" splits into three parts, and the second is the key. A line with fewer
    // than two parts gets the 404, like an unknown path, and both are counted as requests.
    const auto found = requestLine.size() >= 2 ? m_answers.constFind(requestLine[1]) : m_answers.constEnd();
    const Answer answer = found != m_answers.constEnd() ? *found : Answer{404, "not found\n", true};
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Answer\r\nConnection: close\r\n";
    if (answer.announceLength)
        head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    head += "Content-Type: application/zip\r\n\r\n";
    socket->write(head);
    socket->write(answer.body);
    // Closing lets the socket send what it holds first.
    socket->disconnectFromHost();
}
