#include "update/AppUpdateDownloader.h"

#include "support/Http.h"
#include "support/Log.h"
#include "update/AppUpdateError.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>

#include <memory>

namespace {

constexpr auto kTransferTimeout = std::chrono::seconds(60);

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

bool isSuccess(const QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && status.toInt() >= 200 && status.toInt() <= 299;
}

} // namespace

qint64 AppUpdateDownloader::limit(const AppUpdateRelease& release) {
    return release.size && *release.size >= 0 ? std::min(*release.size, ceiling) : ceiling;
}

QCoro::Task<> AppUpdateDownloader::download(AppUpdateRelease release, QString destination,
                                            Progress progress) {
    Z_TRACE();
    const QString partial = destination + QLatin1String(partialSuffix);
    // Whichever way this ends, no partial file stays behind.
    const auto removePartial = qScopeGuard([partial] { QFile::remove(partial); });
    QFile::remove(partial);
    auto file = std::make_shared<QFile>(partial);
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw AppUpdateError::downloadFailed(file->errorString());

    const qint64 maxBytes = limit(release);
    const QString tooLong =
        release.size && *release.size <= ceiling
            ? QStringLiteral("The server sent more than the %1 bytes that the update feed announced.")
                  .arg(maxBytes)
            : QStringLiteral("The server sent more than %1 bytes.").arg(maxBytes);

    QNetworkRequest request(release.url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    const std::unique_ptr<QNetworkReply, ReplyDeleter> reply(Http::manager().get(request));
    Http::setTransferTimeout(reply.get(), kTransferTimeout);

    struct State {
        qint64 received = 0;
        QString failure;
    };
    auto state = std::make_shared<State>();
    QNetworkReply* raw = reply.get();
    // Counts every byte, writes only a successful answer's, and stops the
    // transfer at the first byte beyond the limit.
    const auto take = [raw, file, state, maxBytes, tooLong] {
        if (!raw->isOpen())
            return; // aborted
        const QByteArray bytes = raw->readAll();
        if (!state->failure.isEmpty())
            return;
        state->received += bytes.size();
        if (state->received > maxBytes)
            state->failure = tooLong;
        else if (isSuccess(raw) && file->write(bytes) != bytes.size())
            state->failure = file->errorString();
        if (!state->failure.isEmpty())
            raw->abort();
    };
    const QObject guard;
    QObject::connect(raw, &QNetworkReply::metaDataChanged, &guard, [raw, state, maxBytes, tooLong] {
        const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
        if (isSuccess(raw) && length.isValid() && length.toLongLong() > maxBytes &&
            state->failure.isEmpty()) {
            state->failure = tooLong;
            raw->abort();
        }
    });
    QObject::connect(raw, &QNetworkReply::readyRead, &guard, take);
    QObject::connect(raw, &QNetworkReply::downloadProgress, &guard,
                     [raw, progress](qint64 received, qint64 total) {
                         // Without an announced length the network layer still reports the
                         // received bytes as the total once it is done: no progress then.
                         if (total >= 1 && progress && raw->hasRawHeader("Content-Length"))
                             progress(double(received) / double(total));
                     });

    auto finishing = Http::finished(raw);
    const Http::Outcome outcome = co_await std::move(finishing);
    take();
    if (!state->failure.isEmpty())
        throw AppUpdateError::downloadFailed(state->failure);
    if (outcome.failure)
        throw AppUpdateError::downloadFailed(Http::timedOut(raw)
                                                 ? QStringLiteral("The server sent nothing for 60 seconds.")
                                                 : *outcome.failure);
    if (outcome.status < 200 || outcome.status > 299)
        throw AppUpdateError::downloadFailed(QStringLiteral("The server answered ") +
                                             QString::number(outcome.status) + QLatin1Char('.'));
    if (!file->flush())
        throw AppUpdateError::downloadFailed(file->errorString());
    file->close();

    QFile::remove(destination);
    if (!QFile::rename(partial, destination))
        throw AppUpdateError::downloadFailed(
            QStringLiteral("%1 could not be moved into place.").arg(destination));
}

void AppUpdateDownloader::removePartialFiles(const QString& folder) {
    Z_TRACE();
    const QFileInfoList leftovers = QDir(folder).entryInfoList(
        {QLatin1Char('*') + QLatin1String(partialSuffix)}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& leftover : leftovers)
        if (QFile::remove(leftover.absoluteFilePath()))
            Z_LOG_NOTICE(QStringLiteral("removed the partial download ") + leftover.fileName());
}
