// One line without a break, fed to a LineBuffer in 64 KiB pieces, at 10 MB
// and 60 MB. Linear work makes six times the line cost about six times as
// much; searching all of it on every piece would cost thirty-six times as
// much. The anchor is the least any reader does: append each piece to one
// buffer and look for a break in that piece alone.
//
//   scripts/bench bench_line_buffer
//
// Prints the quickest of five runs for each size, for both, the growth
// (60 MB ÷ 10 MB) of each, and the ratio ours ÷ anchor at 60 MB.

#include "support/LineBuffer.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <malloc.h>

namespace {

const QByteArray piece(64 * 1024, 'a');

qint64 timeOurs(qsizetype megabytes) {
    LineBuffer buffer;
    QElapsedTimer timer;
    timer.start();
    for (qsizetype i = 0; i < megabytes * 16; ++i) {
        buffer.append(piece);
        if (buffer.takeLine())
            std::abort();
    }
    buffer.append("\n");
    if (!buffer.takeLine())
        std::abort();
    return timer.nsecsElapsed();
}

qint64 timeAnchor(qsizetype megabytes) {
    QByteArray buffer;
    QElapsedTimer timer;
    timer.start();
    for (qsizetype i = 0; i < megabytes * 16; ++i) {
        buffer.append(piece);
        if (std::memchr(buffer.constData() + buffer.size() - piece.size(), '\n', size_t(piece.size())))
            std::abort();
    }
    buffer.append('\n');
    QByteArray line = buffer.left(buffer.size() - 1);
    if (line.size() != megabytes * 16 * piece.size())
        std::abort();
    return timer.nsecsElapsed();
}

template <typename Run> qint64 quickest(Run run, qsizetype megabytes) {
    qint64 best = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 5; ++i)
        best = std::min(best, run(megabytes));
    return best;
}

} // namespace

int main() {
    // Keep freed memory in the process so both sizes measure the work, not
    // the system handing out pages.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    timeOurs(60);
    const double ours10 = double(quickest(timeOurs, 10)) / 1e6;
    const double ours60 = double(quickest(timeOurs, 60)) / 1e6;
    const double anchor10 = double(quickest(timeAnchor, 10)) / 1e6;
    const double anchor60 = double(quickest(timeAnchor, 60)) / 1e6;
    std::printf("one long line in 64 KiB pieces, quickest of 5 (ms)\n");
    std::printf("%-8s %10s %10s %14s\n", "", "10 MB", "60 MB", "60 MB / 10 MB");
    std::printf("%-8s %10.1f %10.1f %14.2f\n", "ours", ours10, ours60, ours60 / ours10);
    std::printf("%-8s %10.1f %10.1f %14.2f\n", "anchor", anchor10, anchor60, anchor60 / anchor10);
    std::printf("ratio at 60 MB, ours / anchor: %.2f\n", ours60 / anchor60);
    return 0;
}
