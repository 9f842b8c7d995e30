// Opens a conversation page holding one reply at the reply cap (4 Mi
// characters) of each kind: code fences (half a million small blocks), one
// code line of emoji sequences, one code line of combining marks on one
// letter, and ordinary prose (the anchor). Each page opens in a process of
// its own, on a store written before by another connection, as the app
// opens a stored conversation. Prints the longest stall of the GUI thread
// against one frame (16.7 ms; aim: at most 6 frames) and the page's
// resident memory against the prose page's (ratio ours ÷ anchor; aim: at
// most 2).
//   QT_QPA_PLATFORM=offscreen scripts/bench bench_reply_page [characters, default 4 Mi]

#include "conversation/views/ConversationView.h"
#include "conversation/views/TranscriptView.h"
#include "model/Persistence.h"

#include "../common/ResidentMemory.h"
#include "ReplyPage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Measure {
    double stall = 0;
    double created = 0;
    long residentKiB = 0;
    long storeKiB = 0;
    bool shown = false;
};

// Writes a store holding one conversation with the reply; its identifier.
PersistentIdentifier writeStore(const QString& file, const QByteArray& kind, qsizetype size) {
    auto persistence = Persistence::setup(file);
    return conversationWithReply(persistence->mainContext(), reply(kind, size));
}

// In the child: opens the store the parent wrote, then the page on it.
int openPage(const QString& file, qint64 conversation) {
    const PersistentIdentifier id{QStringLiteral("Conversation"), conversation};
    auto persistence = Persistence::setup(file);
    ModelContext& context = persistence->mainContext();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    Measure m;
    m.storeKiB = statusKiB("VmRSS");
    std::unique_ptr<ConversationView> page;
    std::vector<double> stalls;
    m.stall = longestStall(
        [&] {
            QElapsedTimer opened;
            opened.start();
            page = std::make_unique<ConversationView>(context, id, nullptr);
            page->resize(1000, 800);
            page->show();
            m.created = msSince(opened);
        },
        ConversationView::transcriptDelayMs + 2000, &stalls);
    m.shown = page->transcript() && page->transcript()->builtRowCount() > 0;
    m.residentKiB = statusKiB("VmRSS");
    std::printf("%.2f %.2f %ld %ld %d\n", m.stall, m.created, m.residentKiB, m.storeKiB, m.shown ? 1 : 0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    if (argc > 3 && std::strcmp(argv[1], "--page") == 0) {
        QApplication app(argc, argv);
        return openPage(QString::fromLocal8Bit(argv[2]), std::atoll(argv[3]));
    }
    const qsizetype size = argc > 1 ? qsizetype(std::atoll(argv[1])) : qsizetype(4) * 1024 * 1024;
    QCoreApplication app(argc, argv);

    struct Kind {
        const char* key;
        const char* name;
    };
    const Kind kinds[] = {{"prose", "ordinary prose (anchor)"},
                          {"fences", "code fences"},
                          {"emoji", "one code line of emoji sequences"},
                          {"marks", "one code line of combining marks"}};
    std::printf("a conversation page opened on one reply of %lld characters; one frame: %.1f ms\n",
                (long long)size, frameMs);
    std::printf("%-34s %9s %8s %9s %12s %10s %12s\n", "reply", "stall", "frames", "made in", "resident",
                "store", "ours/anchor");
    long anchor = 0;
    bool ok = true;
    for (const Kind& kind : kinds) {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("default.store"));
        const PersistentIdentifier id = writeStore(file, kind.key, size);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--page"), file, QString::number(id.id)});
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::printf("%-34s did not finish\n", kind.name);
            ok = false;
            continue;
        }
        Measure m;
        int shown = 0;
        if (std::sscanf(child.readAllStandardOutput().constData(), "%lf %lf %ld %ld %d", &m.stall, &m.created,
                        &m.residentKiB, &m.storeKiB, &shown) != 5)
            return 1;
        if (anchor == 0)
            anchor = m.residentKiB;
        ok = ok && shown == 1;
        std::printf("%-34s %7.1fms %8.1f %7.1fms %8.1f MiB %6.1f MiB %12.2f%s\n", kind.name, m.stall,
                    m.stall / frameMs, m.created, double(m.residentKiB) / 1024, double(m.storeKiB) / 1024,
                    double(m.residentKiB) / double(anchor), shown ? "" : "  DID NOT show the reply");
    }
    std::printf("(stall: the GUI thread's longest; resident: the process with the page open; store: before "
                "it opened)\n");
    return ok ? 0 : 1;
}
