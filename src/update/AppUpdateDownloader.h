#pragma once

// Downloads a release's archive straight to a file through the shared HTTP
// manager, never letting it grow past what the feed announced. Memory stays
// bounded whatever the body: the reply buffers one chunk, a writer thread
// holds a few more, and while the writer is behind nothing more is taken
// from the reply, so the connection waits rather than the memory growing.

#include "update/AppUpdateRelease.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

class AppUpdateDownloader {
public:
    AppUpdateDownloader() = delete;

    // A fraction between 0 and 1; called on the thread that downloads.
    using Progress = std::function<void(double)>;

    // The most an archive may hold: what the feed's size says, and never more
    // than this, with or without a size.
    static constexpr qint64 ceiling = qint64(2) << 30;
    static constexpr auto partialSuffix = ".part";

    // The byte count a download of `release` is refused beyond.
    static qint64 limit(const AppUpdateRelease& release);

    // Fetches the release's address into `destination` through a partial
    // file beside it, which is gone whatever the outcome. Throws
    // downloadFailed: a failed transfer, a status outside 200–299, a body
    // longer than limit(), or a file that cannot be written.
    static QCoro::Task<> download(AppUpdateRelease release, QString destination, Progress progress);

    // Removes the partial files that a download cut short (by a crash, say)
    // left in `folder`.
    static void removePartialFiles(const QString& folder);

    // The bytes the reply buffers, and the chunks the writer may hold.
    static constexpr qint64 chunkBytes = 256 * 1024;
    static constexpr int queuedChunks = 4;
    // Benchmarks: the writer writes no faster than this (0: as fast as it can).
    static void setWriteRateForTests(qint64 bytesPerSecond);
};
