#include "support/Http.h"

#include "support/Awaiters.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace Http {

namespace {
const char* const timedOutProperty = "zorvanHttpTimedOut";
}

QNetworkAccessManager& manager() {
    thread_local QPointer<QNetworkAccessManager> current;
    if (!current) {
        QCoreApplication* application = QCoreApplication::instance();
        QThread* thread = QThread::currentThread();
        if (application && application->thread() == thread) {
            current = new QNetworkAccessManager(application);
        } else {
            auto* created = new QNetworkAccessManager;
            QObject::connect(
                thread, &QThread::finished, created, [created] { delete created; }, Qt::DirectConnection);
            current = created;
        }
    }
    return *current;
}

void setTransferTimeout(QNetworkReply* reply, std::chrono::milliseconds timeout) {
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setInterval(timeout);
    QObject::connect(timer, &QTimer::timeout, reply, [reply] {
        if (reply->isFinished())
            return;
        reply->setProperty(timedOutProperty, true);
        reply->abort();
    });
    auto restart = [timer] { timer->start(); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, restart);
    QObject::connect(reply, &QNetworkReply::readyRead, timer, restart);
    QObject::connect(reply, &QNetworkReply::uploadProgress, timer, restart);
    QObject::connect(reply, &QNetworkReply::redirected, timer, restart);
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start();
}

bool timedOut(const QNetworkReply* reply) {
    return reply->property(timedOutProperty).toBool();
}

std::optional<QString> transportError(const QNetworkReply* reply) {
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError)
        return std::nullopt;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The network layer reports a 407 as a proxy error, whoever sent it.
    if (error == QNetworkReply::ProxyAuthenticationRequiredError && status.isValid() && status.toInt() == 407)
        return std::nullopt;
    // Connection errors (1–99) and proxy errors (101–199); the ranges above
    // mirror HTTP statuses the caller reads itself.
    const int code = int(error);
    if (code < 100 || (code > 100 && code < 200))
        return reply->errorString();
    return std::nullopt;
}

QCoro::Task<Outcome> finished(QNetworkReply* reply) {
    if (!reply->isFinished()) {
        Awaiters::OneShot<> done;
        const QObject guard; // ends the connection when the wait is over
        QObject::connect(reply, &QNetworkReply::finished, &guard, [done] { done.resolve(); });
        co_await done;
    }
    Outcome outcome;
    if (const auto failure = transportError(reply)) {
        outcome.failure = timedOut(reply) ? QStringLiteral("The request timed out.") : *failure;
        co_return outcome;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        outcome.failure = reply->error() != QNetworkReply::NoError
                              ? reply->errorString()
                              : QStringLiteral("The answer carried no HTTP status.");
    else
        outcome.status = status.toInt();
    co_return outcome;
}

} // namespace Http
