// The inline markdown renderer against cmark (libcmark, the CommonMark
// reference parser, linked into this bench only) on the same texts in the
// same run: ordinary agent prose and adversarial texts, 100 KB and 1 MB of
// each. Prints ours ÷ cmark for each text and 1 MB ÷ 100 KB for ours (a
// linear renderer gives about 10). Then opens a conversation page holding a
// 2 MB message of "[" and prints the longest stall of the GUI thread
// against one frame (16.7 ms).
//   QT_QPA_PLATFORM=offscreen scripts/bench bench_markdown [page]   (page: the stall only)

#include "conversation/MarkdownRenderer.h"
#include "conversation/MessageRenderCache.h"
#include "conversation/views/ConversationView.h"
#include "conversation/views/TranscriptView.h"
#include "model/Persistence.h"

#include "../common/BenchTiming.h"
#include "ReplyPage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cmark.h>

#include <cstdio>
#include <functional>

namespace {

QString prose(qsizetype size) {
    const QString paragraph = QStringLiteral(
        "I looked at `src/conversation/MarkdownRenderer.cpp` and the **delimiter stack** is the part that "
        "matters: each opener is pushed once and *matched or dropped* when its closer comes. The tests in "
        "[RenderingTests.cpp](tests/conversation/RenderingTests.cpp:31) still pass, and ~~the old scan~~ is "
        "gone.\n\n- Ran `scripts/test -R conversation` (28 tests, all green).\n- Checked snake_case_names "
        "and 2 * 3 * 4 stay as typed.\n\nNext I will build the bench with `scripts/bench bench_markdown` "
        "and compare against _cmark_ on the same text.\n\n");
    return repeatTo(paragraph, size);
}

// Backtick runs of growing length, none of which is ever closed.
QString unclosedCode(qsizetype size) {
    QString text;
    for (int length = 1; text.size() < size; ++length)
        text += QString(length, QLatin1Char('`')) + QStringLiteral("a ");
    text.truncate(size);
    return text;
}

// "[[[…a](b)](b)…": links nested in the text of links.
QString nestedLinks(qsizetype size) {
    const qsizetype depth = size / 5;
    return (QString(depth, QLatin1Char('[')) + QStringLiteral("a") +
            repeatTo(QStringLiteral("](b)"), depth * 4))
        .left(size);
}

double timeIt(const std::function<void()>& work, int minRuns = 3, double minMs = 200) {
    std::vector<double> times;
    QElapsedTimer total;
    total.start();
    while (int(times.size()) < minRuns || (msSince(total) < minMs && times.size() < 50)) {
        QElapsedTimer one;
        one.start();
        work();
        times.push_back(msSince(one));
    }
    return median(times);
}

double ours(const QString& text) {
    return timeIt([&] {
        const AttributedText runs = MarkdownRenderer::attributedString(text);
        if (runs.isEmpty() && !text.isEmpty())
            std::abort();
    });
}

double cmark(const QByteArray& utf8) {
    return timeIt([&] {
        cmark_node* document = cmark_parse_document(utf8.constData(), size_t(utf8.size()), CMARK_OPT_DEFAULT);
        cmark_node_free(document);
    });
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);

    struct Kind {
        const char* name;
        std::function<QString(qsizetype)> make;
    };
    const Kind kinds[] = {
        {"agent prose", prose},
        {"[", [](qsizetype n) { return QString(n, QLatin1Char('[')); }},
        {"*a ", [](qsizetype n) { return repeatTo(QStringLiteral("*a "), n); }},
        {"_a ", [](qsizetype n) { return repeatTo(QStringLiteral("_a "), n); }},
        {"**a ", [](qsizetype n) { return repeatTo(QStringLiteral("**a "), n); }},
        {"unclosed code spans", unclosedCode},
        {"nested links", nestedLinks},
    };
    constexpr qsizetype small = 100 * 1000;
    constexpr qsizetype large = 1000 * 1000;
    const bool pageOnly = argc > 1 && qstrcmp(argv[1], "page") == 0; // scripts/bench bench_markdown page
    if (!pageOnly)
        std::printf("%-22s %10s %10s %7s %10s %10s %7s %11s\n", "text", "ours 100K", "cmark 100K", "ratio",
                    "ours 1M", "cmark 1M", "ratio", "ours 1M/100K");
    for (const Kind& kind : kinds) {
        if (pageOnly)
            break;
        const QString a = kind.make(small);
        const QString b = kind.make(large);
        const double oursA = ours(a), cmarkA = cmark(a.toUtf8());
        const double oursB = ours(b), cmarkB = cmark(b.toUtf8());
        std::printf("%-22s %8.2fms %8.2fms %7.2f %8.2fms %8.2fms %7.2f %11.1f\n", kind.name, oursA, cmarkA,
                    oursA / cmarkA, oursB, cmarkB, oursB / cmarkB, oursB / oursA);
    }

    // A conversation page on a 2 MB message of "[", and, for comparison, on
    // a short reply.
    QTemporaryDir dir;
    auto persistence = Persistence::setup(dir.filePath(QStringLiteral("default.store")));
    ModelContext& context = persistence->mainContext();
    const auto conversationWith = [&](const QString& text) { return conversationWithReply(context, text); };
    const PersistentIdentifier huge = conversationWith(QString(2 * 1000 * 1000, QLatin1Char('[')));
    const PersistentIdentifier shortReply = conversationWith(prose(1000));

    bool shown = true;
    for (const auto& [name, id] :
         {std::pair{"2 MB message of \"[\"", huge}, std::pair{"1 KB reply", shortReply}}) {
        std::unique_ptr<ConversationView> page;
        double created = 0;
        std::vector<double> stalls;
        const double stall = longestStall(
            [&, id = id] {
                QElapsedTimer opened;
                opened.start();
                page = std::make_unique<ConversationView>(context, id, nullptr);
                page->resize(1000, 800);
                page->show();
                created = msSince(opened);
            },
            ConversationView::transcriptDelayMs + 1500, &stalls);
        const bool built = page->transcript() && page->transcript()->builtRowCount() > 0;
        shown = shown && built;
        std::printf("\n%s: page %s; made and shown in %.1f ms; longest GUI-thread stall %.1f ms (one frame: "
                    "16.7 ms, %.1f frames)",
                    name, built ? "shows the message" : "DID NOT show the message", created, stall,
                    stall / 16.7);
    }
    std::printf(
        "\nprose: markdown up to a message's budget of %lld, then one line says how much is not shown\n",
        qint64(MessageRenderCache::messageDisplayBudget));
    return shown ? 0 : 1;
}
