// A reply at the reply cap (4 Mi characters) arriving while its
// conversation's page is open, as an agent's reply is stored by the
// transcript store actor on its own thread; then the page closes. Kinds:
// code fences (half a million small blocks) and ordinary prose (the anchor).
// Each runs in a process of its own. Prints the GUI thread's longest stall
// from the arrival until the reply is shown (against one frame, 16.7 ms;
// aim: at most 6 frames), the resident memory with the page open against the
// prose page's (ours ÷ anchor; aim: at most 2), and the resident memory
// after the page closed against before it opened (aim: within 10 MiB; the
// page's teardown gives the heap's free pages back), beside malloc's bytes
// in use, which tell what is still held from what is free but kept.
// With "tall", a reply far taller than the list keeps a row's own height
// (a list of 6,000 lines, 40,914 characters) against 15 KB of English, each
// of its own size: the stall's ratio ours ÷ anchor (aim: at most 1.5).
//   QT_QPA_PLATFORM=offscreen scripts/bench bench_live_reply [characters, default 4 Mi]
//   QT_QPA_PLATFORM=offscreen scripts/bench bench_live_reply tall

#include "conversation/views/ConversationView.h"
#include "conversation/views/TranscriptView.h"
#include "model/ConversationItemModelActor.h"
#include "model/Persistence.h"

#include "../common/ResidentMemory.h"
#include "ReplyPage.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <vector>

namespace {

struct Measure {
    double stall = 0;
    int over = 0; // stalls over one frame
    long beforeKiB = 0;
    long openKiB = 0;
    long untrimmedKiB = 0;
    long closedKiB = 0;
    long heapBeforeKiB = 0;
    long heapClosedKiB = 0;
    int shown = 0;
};

// What the heap holds in use (every arena), apart from its free pages.
long heapInUseKiB() {
    const struct mallinfo2 info = mallinfo2();
    return long((info.uordblks + info.hblkhd) / 1024);
}

void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// In the child: a page open on an empty conversation, the reply arriving.
int liveReply(const QByteArray& kind, qsizetype size) {
    QTemporaryDir dir;
    auto persistence = Persistence::setup(dir.filePath(QStringLiteral("default.store")));
    ModelContext& context = persistence->mainContext();
    Conversation* conversation = emptyConversation(context);
    context.save();
    const PersistentIdentifier id = conversation->id();
    auto actor = std::make_unique<ConversationItemModelActor>(persistence);
    // What any first page costs once (fonts, styles, the store's statements)
    // is paid before: a page on a short reply of the kind, opened and closed.
    {
        const PersistentIdentifier warm = conversationWithReply(context, reply(kind, 4096));
        ConversationView page(context, warm, nullptr);
        page.resize(1000, 800);
        page.show();
        settle(ConversationView::transcriptDelayMs + 300);
    }
    settle(300);
    Measure m;
    m.beforeKiB = statusKiB("VmRSS");
    m.heapBeforeKiB = heapInUseKiB();

    auto page = std::make_unique<ConversationView>(context, id, nullptr);
    page->resize(1000, 800);
    page->show();
    settle(ConversationView::transcriptDelayMs + 300);

    std::vector<double> stalls;
    std::optional<QCoro::Task<>> append;
    const auto shown = [&] { return page->transcript() && page->transcript()->builtRowCount() > 0; };
    m.stall = longestStall(
        [&] {
            const QString text = reply(kind, size);
            append.emplace(actor->appendAgentMessage(id, "{}", text, QStringLiteral("bench"), std::nullopt));
        },
        1000, &stalls, shown);
    m.over = int(stalls.size());
    m.shown = shown() ? 1 : 0;
    m.openKiB = statusKiB("VmRSS");

    append.reset(); // the agent's turn has ended
    page.reset();
    m.untrimmedKiB = statusKiB("VmRSS");
    settle(500); // the page's teardown gives the heap's free pages back
    m.closedKiB = statusKiB("VmRSS");
    m.heapClosedKiB = heapInUseKiB();
    std::printf("%.2f %d %ld %ld %ld %ld %ld %ld %d\n", m.stall, m.over, m.beforeKiB, m.openKiB,
                m.untrimmedKiB, m.closedKiB, m.heapBeforeKiB, m.heapClosedKiB, m.shown);
    return 0;
}

double mib(long kib) {
    return double(kib) / 1024;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    if (argc > 3 && std::strcmp(argv[1], "--live") == 0) {
        if (qEnvironmentVariableIsSet("MMAPT"))
            mallopt(M_MMAP_THRESHOLD, qEnvironmentVariableIntValue("MMAPT"));
        QApplication app(argc, argv);
        return liveReply(QByteArray(argv[2]), qsizetype(std::atoll(argv[3])));
    }
    const bool tall = argc > 1 && std::strcmp(argv[1], "tall") == 0;
    const qsizetype size = argc > 1 && !tall ? qsizetype(std::atoll(argv[1])) : qsizetype(4) * 1024 * 1024;
    QCoreApplication app(argc, argv);

    struct Kind {
        const char* key;
        const char* name;
        qsizetype size;
    };
    const std::vector<Kind> kinds =
        tall ? std::vector<Kind>{{"prose", "15 KB of English (anchor)", 15 * 1024},
                                 {"list", "a list of 6,000 lines", 40914}}
             : std::vector<Kind>{{"prose", "ordinary prose (anchor)", size}, {"fences", "code fences", size}};
    if (tall)
        std::printf(
            "a reply arriving on an open conversation page, then the page closed; one frame: %.1f ms\n",
            frameMs);
    else
        std::printf("a reply of %lld characters arriving on an open conversation page, then the page closed; "
                    "one frame: %.1f ms\n",
                    (long long)size, frameMs);
    std::printf("%-24s %8s %6s %6s %9s %9s %11s %9s %11s %11s %16s\n", "reply", "stall", "frames", "stalls",
                "before", "open", "ours/anchor", "closed", "closed-bef", "untrim-bef", "heap in use");
    long anchor = 0;
    double anchorStall = 0;
    bool ok = true;
    for (const Kind& kind : kinds) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--live"), QString::fromLatin1(kind.key), QString::number(kind.size)});
        Measure m;
        if (!child.waitForFinished(-1) || child.exitCode() != 0 ||
            std::sscanf(child.readAllStandardOutput().constData(), "%lf %d %ld %ld %ld %ld %ld %ld %d",
                        &m.stall, &m.over, &m.beforeKiB, &m.openKiB, &m.untrimmedKiB, &m.closedKiB,
                        &m.heapBeforeKiB, &m.heapClosedKiB, &m.shown) != 9) {
            std::printf("%-24s did not finish\n", kind.name);
            ok = false;
            continue;
        }
        if (anchor == 0) {
            anchor = m.openKiB;
            anchorStall = m.stall;
        }
        ok = ok && m.shown == 1;
        std::printf("%-24s %6.1fms %6.1f %6d %5.1f MiB %5.1f MiB %11.2f %5.1f MiB %7.1f MiB %7.1f MiB "
                    "%5.1f->%4.1f MiB%s\n",
                    kind.name, m.stall, m.stall / frameMs, m.over, mib(m.beforeKiB), mib(m.openKiB),
                    double(m.openKiB) / double(anchor), mib(m.closedKiB), mib(m.closedKiB - m.beforeKiB),
                    mib(m.untrimmedKiB - m.beforeKiB), mib(m.heapBeforeKiB), mib(m.heapClosedKiB),
                    m.shown ? "" : "  DID NOT show the reply");
        if (tall && anchorStall > 0 && kind.key != kinds.front().key)
            std::printf("%-24s stall ours/anchor %.2f (aim: at most 1.5)\n", "", m.stall / anchorStall);
    }
    std::printf(
        "(stall: the GUI thread's longest from the arrival until the reply shows; stalls: how many over "
        "one frame; resident memory before: with a first page opened and closed; open: with the reply "
        "shown; closed: after the page closed and gave the heap's free pages back (malloc_trim); "
        "untrim: just before; heap in use: malloc's live bytes, before -> closed)\n");
    return ok ? 0 : 1;
}
