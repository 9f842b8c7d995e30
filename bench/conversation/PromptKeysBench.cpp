// Keys typed in the real window's prompt after a paste, against keys typed in
// the empty prompt (the anchor, from the same run). The application's main
// window (its stores, features, commands and shortcuts) is open on a
// conversation on the xcb platform (on DISPLAY, or on an Xvfb the bench
// starts when none is set); the text is pasted with Ctrl+V, then keys are
// typed at its end, each sent as the window system sends it and timed to the
// end of the window's next repaint, a pause between keys as a typist leaves.
// Each paste opens in a process of its own (nothing read before), and is
// pasted a second time in that process after the first was typed into and
// cleared (what the first filled is then cached): whether it is held must be
// the same both times. Prints each paste's median, p90 and longest key, the
// ratio of its p90 to the anchor's, whether it was held, and the paste's own
// time to its repaint. Aim: p90 within a frame (16.7 ms) where not held.
//   scripts/bench bench_prompt_keys [--kept <folder>] [keys]   (--kept: the layout measure kept in <folder>
//                                                               between runs, as between starts)
//   bench_prompt_keys --write <folder>   (scratch HOME and XDG folders there with the store, for
//                                         trying the app: each paste kind in <folder>/<kind>.txt; the
//                                         conversation has a tool call, a second one a reply of 40
//                                         paragraphs, and a Linear account's issue a project line of
//                                         stacked marks)

#include "conversation/views/ConversationView.h"
#include "conversation/views/PromptEditor.h"
#include "model/Agent.h"
#include "model/AgentMessage.h"
#include "model/AgentModel.h"
#include "model/ConversationItem.h"
#include "model/Integration.h"
#include "model/LinearIssue.h"
#include "model/MessageBlock.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "model/ToolInvocation.h"
#include "shell/views/TextLayoutCost.h"
#include "support/AppSettings.h"

#include "../../tests/support/ScriptSamples.h"
#include "../common/AppWindow.h"
#include "../common/BenchTiming.h"
#include "../common/ScratchEnvironment.h"
#include "../common/Xvfb.h"
#include "ReplyPage.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

constexpr double anchorMs = 16.7;

QString sample(std::string_view name) {
    for (const ScriptSamples::Sample& s : ScriptSamples::sentences())
        if (name == s.name)
            return s.sentence;
    return {};
}

// `sentence` repeated to about `bytes` of UTF-8, in lines of `lineBytes`
// (the first one shorter): keys are typed at the end of a whole line.
QString linesOf(const QString& sentence, qsizetype bytes, qsizetype lineBytes) {
    const QString line = ScriptSamples::repeatedTo(sentence, lineBytes);
    const qsizetype lineSize = line.toUtf8().size() + 1;
    QStringList lines(bytes / lineSize, line);
    if (const qsizetype rest = bytes % lineSize; rest >= sentence.toUtf8().size())
        lines.prepend(ScriptSamples::repeatedTo(sentence, rest));
    return lines.join(QLatin1Char('\n'));
}

struct Kind {
    const char* key;
    const char* name;
};
const Kind kinds[] = {
    {"empty", "empty prompt (anchor)"},
    {"chinese", "Chinese, 135 KB in lines of 15 KB"},
    {"chinese-paragraphs", "Chinese, 135 KB in paragraphs of 1 KB"},
    {"chinese-long", "Chinese, 135 KB in three lines"},
    {"mixed", "six scripts, one line of 32 KB"},
    {"english", "English, 207 KB in lines of 15 KB"},
    {"english-paragraphs", "English, 207 KB in paragraphs of 1 KB"},
    {"base64", "base64, one line of 16,000"},
};

QString pasted(std::string_view kind) {
    const QString english = QStringLiteral(
        "The build passed and the tests are green, so next we ship the release to the users who asked. ");
    if (kind == "chinese")
        return linesOf(sample("Chinese"), 135 * 1024, 15 * 1024);
    if (kind == "chinese-long")
        return linesOf(sample("Chinese"), 135 * 1024, 45 * 1024);
    if (kind == "chinese-paragraphs")
        return linesOf(sample("Chinese"), 135 * 1024, 1024);
    if (kind == "english")
        return linesOf(english, 207 * 1024, 15 * 1024);
    if (kind == "english-paragraphs")
        return linesOf(english, 207 * 1024, 1024);
    if (kind == "mixed") {
        QString six;
        for (const char* name : {"Hindi", "Thai", "Arabic", "Hebrew", "Chinese", "Vietnamese"})
            six += sample(name);
        return ScriptSamples::repeatedTo(six, 32 * 1024).trimmed();
    }
    if (kind == "base64")
        return repeatTo(QStringLiteral("eyJlcnJvciI6eyJtZXNzYWdlIjoiUmVxdWVzdCB0b28gbGFyZ2UifX0+/"), 16000);
    return {};
}

// The conversation the window opens: a project, an agent with a model, a
// prompt and its reply.
PersistentIdentifier writeStore(Persistence& store, const QString& folder) {
    ModelContext& context = store.mainContext();
    const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-600);
    auto* project =
        context.insert(std::make_unique<Project>(QUrl::fromLocalFile(folder), std::nullopt, true, 0, at));
    auto* agent = context.insert(
        std::make_unique<Agent>(AgentType::claude, QStringLiteral("/usr/bin/true"), true, 0, at));
    auto* model = context.insert(std::make_unique<AgentModel>(
        QStringLiteral("sonnet"), 0, true, QStringLiteral("Sonnet"), QStringList{}, std::nullopt, false,
        false, QStringList{}, std::nullopt, QStringList{}, QStringLiteral("list"), at, false));
    model->setAgent(agent);
    auto* conversation = context.insert(std::make_unique<Conversation>(project, agent, at, at));
    conversation->updateLastPromptSettings(model, std::nullopt);
    context.insert(std::make_unique<UserMessage>(conversation, "{}", QStringLiteral("Summarise the build."),
                                                 at.addSecs(1)));
    auto* reply = context.insert(std::make_unique<AgentMessage>(conversation, "{}", proseReply(3000),
                                                                std::nullopt, std::nullopt, at.addSecs(2)));
    for (auto& block : MessageBlock::blocks(reply->text()))
        context.insert(std::move(block))->setMessage(reply);
    context.save();
    return conversation->id();
}

// For trying the app: a multi-line prompt, a tool call with its output, a
// second conversation with a reply of 40 paragraphs, and a Linear account
// whose issues' project lines carry stacked marks.
void writeTrial(Persistence& store, const PersistentIdentifier& id) {
    ModelContext& context = store.mainContext();
    auto* conversation = context.object<Conversation>(id);
    const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-300);
    context.insert(std::make_unique<UserMessage>(
        conversation, "{}", QStringLiteral("Run the tests.\nThen tell me which failed,\nand why."), at));
    auto* group = context.insert(std::make_unique<ToolInvocationGroup>(conversation, "{}", QString(), at));
    QStringList lines;
    for (int i = 1; i <= 12; ++i)
        lines << QStringLiteral("test %1 ... ok").arg(i);
    auto* call = context.insert(std::make_unique<ToolInvocation>(
        "{}", QString(), QStringLiteral("bash"), QStringLiteral("call-1"),
        QByteArray(R"({"command":"ctest --output-on-failure"})"), lines.join(QLatin1Char('\n')),
        ToolInvocationStatus::completed, at, at.addSecs(3)));
    call->setParentGroup(group);
    auto* reply = context.insert(std::make_unique<AgentMessage>(conversation, "{}", proseReply(1200),
                                                                std::nullopt, std::nullopt, at.addSecs(4)));
    for (auto& block : MessageBlock::blocks(reply->text()))
        context.insert(std::move(block))->setMessage(reply);
    // A second conversation: a reply of 40 English paragraphs, each wrapping.
    auto* longer = context.insert(
        std::make_unique<Conversation>(conversation->project(), conversation->agent(), at, at.addSecs(5)));
    longer->rename(QStringLiteral("A reply of 40 paragraphs"));
    context.insert(std::make_unique<UserMessage>(longer, "{}", QStringLiteral("Summarise the week."), at));
    auto* reply40 = context.insert(std::make_unique<AgentMessage>(
        longer, "{}", ScriptSamples::englishParagraphs(40), std::nullopt, std::nullopt, at.addSecs(6)));
    for (auto& block : MessageBlock::blocks(reply40->text()))
        context.insert(std::move(block))->setMessage(reply40);
    auto* acme = context.insert(
        std::make_unique<LinearIntegration>(QStringLiteral("acme"), QStringLiteral("Acme"),
                                            QStringLiteral("Me"), QStringLiteral("me@example.com")));
    const QString marks =
        QStringLiteral("Platform e") + QString(60, QChar(0x0301)) + QString(60, QChar(0x0316));
    for (int i = 1; i <= 3; ++i) {
        LinearIssuePayload issue;
        issue.id = QStringLiteral("issue-%1").arg(i);
        issue.identifier = QStringLiteral("ENG-%1").arg(i);
        issue.title = QStringLiteral("The row's own title, issue %1").arg(i);
        issue.projectName = i == 2 ? marks : QStringLiteral("Platform");
        issue.stateTypeRaw = QStringLiteral("started");
        issue.stateColor = QStringLiteral("#f2c94c");
        issue.teamKey = QStringLiteral("ENG");
        issue.createdAt = at;
        issue.updatedAt = at.addSecs(-i);
        context.insert(std::make_unique<LinearIssue>(issue))->setIntegration(acme);
    }
    context.save();
}

// Counts the editor's repaints.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Keys {
    std::vector<double> times;
    double pasteMs = 0;
    bool held = false;
    bool heldAgain = false;
    bool whole = false;
};

int measure(std::string_view kind, int keys) {
    QTemporaryDir dir;
    const QString text = pasted(kind);
    std::shared_ptr<Persistence> store = Persistence::setup(dir.filePath(QStringLiteral("default.store")));
    const PersistentIdentifier id = writeStore(*store, dir.path());

    AppWindow window(store);
    if (!window.active)
        return 2;
    window.state().openConversation(id);
    PromptEditor* editor = nullptr;
    if (!waitFor([&] {
            auto* page = window.main->findChild<ConversationView*>();
            editor = page ? page->findChild<PromptEditor*>(QStringLiteral("conversation.input")) : nullptr;
            return editor && editor->isVisible();
        }))
        return 3;
    editor->setFocus();
    waitFor([&] { return editor->hasFocus(); });
    PaintCounter counter;
    editor->viewport()->installEventFilter(&counter);
    QWindow* handle = window.main->windowHandle();
    // A key as the window system delivers it, timed to the end of the
    // repaint that shows it.
    const auto timedKey = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        const int before = counter.paints;
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(handle, key, modifiers);
        waitFor([&] { return counter.paints > before; }, 60000);
        return msSince(clock);
    };
    idleFor(300);

    Keys result;
    if (!text.isEmpty()) {
        QGuiApplication::clipboard()->setText(text);
        result.pasteMs = timedKey(Qt::Key_V, Qt::ControlModifier);
        result.held = editor->isHoldingText();
    }
    idleFor(300);
    for (int i = 0; i < keys; ++i) {
        result.times.push_back(timedKey(Qt::Key_A, Qt::NoModifier));
        idleFor(40);
    }
    result.whole = editor->message() == text + QString(keys, QLatin1Char('a'));
    // The same paste again, with what the first filled cached.
    editor->clear();
    idleFor(100);
    if (!text.isEmpty()) {
        QGuiApplication::clipboard()->setText(text);
        timedKey(Qt::Key_V, Qt::ControlModifier);
        result.heldAgain = editor->isHoldingText();
    }
    std::vector<double> sorted = result.times;
    std::sort(sorted.begin(), sorted.end());
    // The rates this process judged by: the same in every process of one machine.
    const TextLayoutCost::Rates rates = TextLayoutCost::judged();
    std::printf("%.2f %.2f %.2f %.2f %d %d %d %.3f %.3f\n", sorted[sorted.size() / 2],
                sorted[sorted.size() * 9 / 10], sorted.back(), result.pasteMs, result.held ? 1 : 0,
                result.heldAgain ? 1 : 0, result.whole ? 1 : 0, rates.latin, rates.ordinary);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        const QString folder = QString::fromLocal8Bit(argv[2]);
        setScratchEnvironment(folder);
        QCoreApplication app(argc, argv);
        AppIdentity::apply();
        QDir().mkpath(QFileInfo(Persistence::storeURL()).absolutePath());
        const std::shared_ptr<Persistence> store = Persistence::setup(Persistence::storeURL());
        const PersistentIdentifier id = writeStore(*store, folder);
        writeTrial(*store, id);
        for (const Kind& kind : kinds) {
            QFile file(folder + QLatin1Char('/') + QLatin1String(kind.key) + QStringLiteral(".txt"));
            if (!file.open(QIODevice::WriteOnly) || file.write(pasted(kind.key).toUtf8()) < 0)
                return 1;
        }
        return 0;
    }
    if (argc > 3 && std::strcmp(argv[1], "--case") == 0) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        QApplication app(argc, argv);
        return measure(argv[2], std::atoi(argv[3]));
    }
    // `--kept <folder>`: the cache folder, where the layout measure is kept,
    // lies there and outlives the run, as the application's does between starts.
    QString kept;
    int next = 1;
    if (argc > 2 && std::strcmp(argv[1], "--kept") == 0) {
        kept = QFile::decodeName(argv[2]);
        next = 3;
    }
    const int keys = argc > next ? std::max(10, std::atoi(argv[next])) : 60;
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    setScratchEnvironment(scratch.path());
    if (!kept.isEmpty() && QDir().mkpath(kept))
        setenv("XDG_CACHE_HOME", QFile::encodeName(QFileInfo(kept).absoluteFilePath()).constData(), 1);
    std::optional<Xvfb> server;
    QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        server.emplace();
        display = server->display();
        if (display.isEmpty()) {
            std::printf("no DISPLAY, and no Xvfb could be started\n");
            return 1;
        }
        setenv("DISPLAY", display.constData(), 1);
    }
    QCoreApplication app(argc, argv);
    std::printf("keys in the main window's prompt after a paste, xcb (%s %s); %d keys each, "
                "timed to the window's repaint; one frame: %.1f ms\n",
                server ? "Xvfb" : "DISPLAY", display.constData(), keys, anchorMs);
    std::printf("%-40s %8s %8s %8s %11s %10s %6s %12s %s\n", "paste", "median", "p90", "longest",
                "p90/anchor", "paste", "held", "held again", "µs a letter/unit");
    double anchor = 0;
    bool ok = true;
    for (const Kind& kind : kinds) {
        QProcess child;
        child.setStandardErrorFile(QProcess::nullDevice()); // the application's log
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--case"), QLatin1String(kind.key), QString::number(keys)});
        double med = 0, p90 = 0, longest = 0, paste = 0, latin = 0, ordinary = 0;
        int held = 0, heldAgain = 0, whole = 0;
        if (!child.waitForFinished(-1) || child.exitCode() != 0 ||
            std::sscanf(child.readAllStandardOutput().constData(), "%lf %lf %lf %lf %d %d %d %lf %lf", &med,
                        &p90, &longest, &paste, &held, &heldAgain, &whole, &latin, &ordinary) != 9) {
            std::printf("%-40s did not finish (exit %d)\n", kind.name, child.exitCode());
            ok = false;
            continue;
        }
        if (anchor == 0)
            anchor = p90;
        ok = ok && whole == 1 && held == heldAgain;
        std::printf("%-40s %6.2fms %6.2fms %6.2fms %11.2f %8.1fms %6s %12s %6.3f/%.3f%s%s\n", kind.name, med,
                    p90, longest, p90 / anchor, paste, held ? "yes" : "no", heldAgain ? "yes" : "no", latin,
                    ordinary, whole ? "" : "  NOT kept whole",
                    !held && p90 > anchorMs ? "  OVER A FRAME" : "");
    }
    std::printf("(median, p90, longest: a key's time from its press to the end of the repaint that shows "
                "it; paste: Ctrl+V to its repaint; µs a letter/unit: the rates the process judged by, an "
                "ASCII letter's and a unit of other scripts', the measure's own within its margin)\n");
    return ok ? 0 : 1;
}
