// What laying text out costs Qt, per script, against what the display budget
// weighs it: the measurement the budget's weights come from. Each text is a
// small sample repeated to 1 Mi code units (or one letter under a stack of
// marks that long), laid out by one QTextLayout at 700 px in the
// application's font, as a row lays out its prose (the font falls back to
// each script's own font, as in the app). Prints the median time per 1,000
// code units (of the first 16 Ki), the budget's weight per code unit, how
// much of the text the budget shows, and what laying that out costs (aim:
// ordinary text of every script shown whole up to the budget, and what is
// shown of any text laid out within about a frame, 16.7 ms). Run it again
// when Qt, the fonts or the weights change (the weight of a character no
// installed face draws is this machine's measure, TextLayoutCost, printed
// first with its other rates; FontCoverage tells which characters those are).
// Then a reply no installed face draws (15,000 letters of Arabic Extended-B,
// 15,000 private-use characters) opened in the application's main window,
// against a reply of 15 KB of English (the anchor): the reply arriving on
// its open page, as the transcript's store actor stores an agent's, and the
// page opened again from another conversation. Each kind runs in a process
// of its own. Prints the time from the arrival (the selection) to the first
// paint of the reply's text, and the GUI thread's longest stall meanwhile,
// with the ratio ours ÷ anchor (aim: at most 1.5). On the xcb platform (on
// DISPLAY, or on an Xvfb the bench starts when none is set).
//   scripts/bench bench_layout_cost

#include "conversation/views/ConversationView.h"
#include "conversation/views/RichText.h"
#include "model/ConversationItem.h"
#include "model/ConversationItemModelActor.h"
#include "shell/views/TextLayoutCost.h"
#include "support/DisplayBudget.h"

#include "../../tests/common/LayoutMeasure.h"
#include "../../tests/support/ScriptSamples.h"
#include "../common/AppWindow.h"
#include "../common/BenchTiming.h"
#include "../common/ScratchEnvironment.h"
#include "../common/Xvfb.h"
#include "ReplyPage.h"

#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QTextOption>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// One layout of `text` at 700 px: milliseconds.
double layoutMs(const QString& text, const QFont& font) {
    QElapsedTimer clock;
    clock.start();
    QTextLayout layout(text, font);
    layout.setCacheEnabled(true);
    // As the views wrap: at word boundaries, inside a word only where it must.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(700);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return msSince(clock);
}

struct Kind {
    const char* name;
    QString text;
};

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The replies opened in the window: 15 KB of English, and 15,000 characters
// no installed face may draw.
QString openedReply(const QByteArray& kind) {
    if (kind == "arabicb")
        return repeatTo(u("\u0870\u0871\u0872\u0873\u0874\u0875 "), 15000);
    if (kind == "pua")
        return repeatTo(u("\uE0A0\uE0B0\uE0B2\uF015\uF113 "), 15000);
    return ScriptSamples::repeatedTo(
        QStringLiteral(
            "The build passed and the tests are green, so next we ship the release to the users. "),
        15 * 1024);
}

// Counts the paints of the reply's text.
class ReplyPaints : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && object->parent() &&
            object->parent()->objectName() == QLatin1String("agentMessage.prose"))
            ++paints;
        return false;
    }
};

struct Opened {
    double shownMs = 0; // to the reply's first paint
    double stallMs = 0; // the GUI thread's longest
};

// `work` run from the event loop, timed to the reply's next paint.
Opened timedToReply(ReplyPaints& paints, const std::function<void()>& work) {
    const int before = paints.paints;
    QElapsedTimer clock;
    std::vector<double> stalls;
    Opened opened;
    opened.stallMs = longestStall(
        [&] {
            clock.start();
            work();
        },
        300, &stalls,
        [&] {
            if (paints.paints > before && opened.shownMs == 0)
                opened.shownMs = msSince(clock);
            return opened.shownMs > 0;
        });
    return opened;
}

// In the child: the main window on a conversation whose prompt asked for the
// reply; the reply arrives; another conversation is opened, then this one
// again.
int openReply(const QByteArray& kind) {
    QTemporaryDir dir;
    std::shared_ptr<Persistence> store = Persistence::setup(dir.filePath(QStringLiteral("default.store")));
    ModelContext& context = store->mainContext();
    const PersistentIdentifier other = conversationWithReply(context, proseReply(2000));
    Conversation* asked = emptyConversation(context);
    context.insert(std::make_unique<UserMessage>(asked, "{}", QStringLiteral("Answer in the script."),
                                                 asked->createdAt()));
    context.save();
    const PersistentIdentifier id = asked->id();
    AppWindow window(store);
    if (!window.active)
        return 2;
    ReplyPaints paints;
    QApplication::instance()->installEventFilter(&paints);
    const auto pageOn = [&](const PersistentIdentifier& conversation) {
        return waitFor([&] {
            auto* page = window.main->findChild<ConversationView*>();
            return page && page->conversationId() == conversation && page->isVisible();
        });
    };
    window.state().openConversation(id);
    if (!pageOn(id))
        return 3;
    idleFor(ConversationView::transcriptDelayMs + 500);
    ConversationItemModelActor actor(store);
    std::optional<QCoro::Task<>> append;
    const Opened arrived = timedToReply(paints, [&] {
        append.emplace(
            actor.appendAgentMessage(id, "{}", openedReply(kind), QStringLiteral("bench"), std::nullopt));
    });
    idleFor(500);
    window.state().openConversation(other);
    pageOn(other);
    idleFor(ConversationView::transcriptDelayMs + 500);
    const Opened reopened = timedToReply(paints, [&] { window.state().openConversation(id); });
    std::printf("%.2f %.2f %.2f %.2f\n", arrived.shownMs, arrived.stallMs, reopened.shownMs,
                reopened.stallMs);
    return 0;
}

void benchReplies() {
    struct Kind {
        const char* key;
        const char* name;
    };
    const Kind replies[] = {{"english", "15 KB of English (anchor)"},
                            {"arabicb", "15,000 of Arabic Extended-B"},
                            {"pua", "15,000 private-use characters"}};
    std::printf("\na reply opened in the main window (%s): to its first paint, and the longest stall\n",
                qPrintable(QGuiApplication::platformName()));
    std::printf("%-32s %10s %8s %7s %10s %8s %7s\n", "reply", "arrival", "stall", "ratio", "reopened",
                "stall", "ratio");
    Opened anchorArrived, anchorReopened;
    for (const Kind& kind : replies) {
        QProcess child;
        child.setStandardErrorFile(QProcess::nullDevice()); // the application's log
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--reply"), QLatin1String(kind.key)});
        Opened arrived, reopened;
        if (!child.waitForFinished(-1) || child.exitCode() != 0 ||
            std::sscanf(child.readAllStandardOutput().constData(), "%lf %lf %lf %lf", &arrived.shownMs,
                        &arrived.stallMs, &reopened.shownMs, &reopened.stallMs) != 4) {
            std::printf("%-32s did not finish (exit %d)\n", kind.name, child.exitCode());
            continue;
        }
        if (anchorArrived.shownMs == 0) {
            anchorArrived = arrived;
            anchorReopened = reopened;
        }
        std::printf("%-32s %8.1fms %6.1fms %7.2f %8.1fms %6.1fms %7.2f\n", kind.name, arrived.shownMs,
                    arrived.stallMs, arrived.shownMs / anchorArrived.shownMs, reopened.shownMs,
                    reopened.stallMs, reopened.shownMs / anchorReopened.shownMs);
    }
    std::printf("(ratio: ours ÷ anchor, of the time to the first paint)\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--reply") == 0) {
        QApplication app(argc, argv);
        return openReply(argv[2]);
    }
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    setScratchEnvironment(scratch.path());
    std::optional<Xvfb> server;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        server.emplace();
        if (!server->display().isEmpty())
            setenv("DISPLAY", server->display().constData(), 1);
    }
    QGuiApplication app(argc, argv);
    TextLayoutCost::install(); // as the application does
    QObject measuring;
    if (!LayoutMeasure::waitUntilKnown(measuring))
        return 1;
    const TextLayoutCost::Rates rates = *TextLayoutCost::measured();
    std::printf("this machine's measure: %.3f µs an ASCII letter, %.3f µs a unit of other scripts, %.3f µs a "
                "character no face draws (weighs %lld), %.3f µs a unit of an emoji's weight\n",
                rates.latin, rates.ordinary, rates.undrawn,
                qlonglong(DisplayBudget::undrawnCharacterWeight()), rates.emoji);
    // Prose and prompts are set at 14 px (Typography).
    QFont font = QGuiApplication::font();
    font.setPixelSize(14);
    constexpr qsizetype size = qsizetype(1024) * 1024;
    const QString family = u("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    std::vector<Kind> kinds = {
        {"ASCII prose", repeatTo(QStringLiteral("The build passed and the tests are green; next we ship "
                                                "the release to the users who asked for it. "),
                                 size)},
        {"Vietnamese (decomposed)",
         repeatTo(u("Tiếng Việt là ngôn ngữ chính thức của Việt Nam, có sáu thanh điệu khác nhau. ")
                      .normalized(QString::NormalizationForm_D),
                  size)},
    };
    for (const ScriptSamples::Sample& sample : ScriptSamples::sentences())
        kinds.push_back({sample.name, repeatTo(sample.sentence, size)});
    const QString base64 =
        repeatTo(QStringLiteral("eyJlcnJvciI6eyJtZXNzYWdlIjoiUmVxdWVzdCB0b28gbGFyZ2UifX0+/"), size);
    const std::vector<Kind> others = {
        {"Chinese, Extension B", repeatTo(u("𠀀𠀁𠀂𠀃𠀄𠀅𠀆𠀇𠀈𠀉，"), size)},
        {"emoji of the first plane", repeatTo(u("✅⭐❌⚡⌛"), size)},
        {"symbols and arrows", repeatTo(u("→ ✓ ★ ≤ ∑ ← ⇒ • "), size)},
        {"Persian with joiners",
         repeatTo(u("می‌خواهم این کتاب‌ها را به دوستانم بدهم. "), size)},
        {"emoji, single", repeatTo(u("😀🎉🚀👍🔥"), size)},
        {"emoji, skin tones", repeatTo(u("👍🏽👋🏿🙌🏻"), size)},
        {"emoji, flags", repeatTo(u("🇫🇷🇩🇪🇯🇵🇧🇷"), size)},
        {"emoji, family sequences", repeatTo(family, size)},
        {"emoji with selectors", repeatTo(u("❤️☺️✔️"), size)},
        {"letters with 3 marks each", repeatTo(u("a\u0301\u0302\u0303 "), size)},
        {"letters with 20 marks each",
         repeatTo(QStringLiteral("a") + QString(20, QChar(0x0301)) + u(" "), size)},
        {"letters with 64 marks each",
         repeatTo(QStringLiteral("a") + QString(64, QChar(0x0301)) + u(" "), size)},
        {"letters with 256 marks each",
         repeatTo(QStringLiteral("a") + QString(256, QChar(0x0301)) + u(" "), size)},
        {"one letter under 1 Mi marks", QStringLiteral("a") + QString(size, QChar(0x0301))},
        // Characters no installed face may draw: a script newer than the
        // fonts, and icon glyphs of the private-use area.
        {"Arabic Extended-B", repeatTo(u("\u0870\u0871\u0872\u0873\u0874\u0875 "), size)},
        {"private use (icons)", repeatTo(u("\uE0A0\uE0B0\uE0B2\uF015\uF113 "), size)},
        // A run with no break opportunity (a base64 blob), and the same as
        // the views show it, with a break opportunity every 100 characters.
        {"base64, no spaces", base64},
        {"base64, breaks every 100", RichText::withBreaks(base64)},
    };
    kinds.insert(kinds.end(), others.begin(), others.end());
    constexpr qsizetype sample = qsizetype(16) * 1024;
    std::printf("layout at 700 px in %s %dpx (%s); budget %lld\n", qPrintable(font.family()),
                font.pixelSize(), qPrintable(QGuiApplication::platformName()),
                qlonglong(DisplayBudget::limit));
    std::printf("%-30s %10s %11s %9s %10s\n", "text", "ms/1k unit", "weight/unit", "shown", "ms shown");
    double worst = 0;
    // The median of five layouts, after one that fills the glyph caches (as
    // for any text shown before).
    const auto timed = [&](const QString& text) {
        layoutMs(text, font);
        std::vector<double> times;
        for (int i = 0; i < 5; ++i)
            times.push_back(layoutMs(text, font));
        return median(times);
    };
    for (const Kind& kind : kinds) {
        QString first = kind.text.first(sample);
        if (first.back().isHighSurrogate())
            first.chop(1);
        const double perUnit = timed(first) / double(first.size()) * 1000;
        const double weight = double(DisplayBudget::displayWeight(QStringView(kind.text).first(sample)));
        const qsizetype shownUnits = DisplayBudget::shownLength(kind.text);
        const double shownMs = timed(kind.text.first(shownUnits));
        worst = std::max(worst, shownMs);
        std::printf("%-30s %10.3f %11.2f %8.1f%% %10.2f\n", kind.name, perUnit, weight / double(sample),
                    100.0 * double(shownUnits) / double(kind.text.size()), shownMs);
    }
    std::printf("(the costliest shown text: %.1f ms, %.2f frames; shown: of 1 Mi code units)\n", worst,
                worst / 16.7);
    benchReplies();
    return 0;
}
