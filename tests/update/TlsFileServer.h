#pragma once

// A small HTTPS server on 127.0.0.1 that serves fixed answers by path, with
// a certificate of a throwaway certificate authority made for the test run
// (trustThrowawayAuthority() adds that authority to the default TLS
// configuration). One request per connection; the connection is closed
// after the answer.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QUrl>

class QTcpSocket;

class TlsFileServer : public QObject {
    Q_OBJECT
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        bool announceLength = true; // else the body ends when the connection closes
    };

    // Makes the authority and a certificate for 127.0.0.1 in `folder`, and
    // trusts the authority for every later request of this process.
    static bool trustThrowawayAuthority(const QString& folder);

    explicit TlsFileServer(QObject* parent = nullptr);

    void serve(const QString& path, Answer answer) { m_answers.insert(path.toUtf8(), std::move(answer)); }
    QUrl url(const QString& path) const;
    int requestCount() const { return m_requestCount; }

private:
    void onReadable(QTcpSocket* socket);

    QSslServer m_server;
    QHash<QByteArray, Answer> m_answers;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    int m_requestCount = 0;
};
