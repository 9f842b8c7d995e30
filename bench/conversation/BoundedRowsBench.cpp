// Rows that show text from outside, each against the conversation page of a
// 4 Mi reply of ordinary prose (the anchor): a tool call whose output is a
// 260 KB file of emoji sequences (as a read_file of it records it), opened
// and expanded; and a project's conversation list whose newest conversation
// was started by a pasted 1 MB prompt of emoji sequences (its title), opened
// and then read again as the list does when its relative dates change; and
// the git panel's "Checkout failed" alert for a hook that printed 1 MB. Each
// opens in a process of its own, on a store written before by another
// connection, as the app opens it. Prints the longest stall of the GUI
// thread against one frame (16.7 ms; aim: at most 6 frames) and the stall
// and resident memory against the anchor's (ratio ours ÷ anchor; aim: at
// most 2). Then replies of ordinary text in two scripts of complex shaping,
// 15 KB of Hindi and of Thai (UTF-8), each against a reply of 15 KB of
// ASCII prose: shown whole, as markdown, at about the cost of the ASCII;
// replies of characters no installed face may draw (15,000 of Arabic
// Extended-B, of private-use icons) and a failure of 1 MB with no spaces (a
// base64 blob), each cut to what lays out in a few frames. Then keystrokes
// in the prompt after a paste (135 KB of Chinese and 67 KB of English with
// an emoji every 60 characters, in lines under the hold; 15,000 characters
// no face draws; 1 MB with no spaces) against an empty prompt: each key's
// event and repaint, aim within a frame.
//   QT_QPA_PLATFORM=offscreen scripts/bench bench_bounded_rows

#include "conversation/views/ConversationView.h"
#include "conversation/views/FailureRow.h"
#include "conversation/views/PromptEditor.h"
#include "conversation/views/ToolCallRow.h"
#include "conversation/views/ToolGroupRow.h"
#include "conversation/views/TranscriptView.h"
#include "git/GitStore.h"
#include "git/views/GitChangesPanel.h"
#include "model/ConversationItem.h"
#include "model/Persistence.h"
#include "model/ToolInvocation.h"
#include "runners/AgentRunnerStore.h"
#include "shell/WindowState.h"
#include "shell/views/BoundedAlert.h"
#include "shell/views/LiveQueryListModel.h"
#include "sidebar/views/ConversationListView.h"
#include "sidebar/views/ProjectContentView.h"
#include "support/DisplayBudget.h"
#include "support/ProjectFolders.h"

#include "../../tests/support/ScriptSamples.h"
#include "../common/ResidentMemory.h"
#include "ReplyPage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr qsizetype proseSize = qsizetype(4) * 1024 * 1024;
// A file of 260 KB (UTF-8) of emoji sequences, and a prompt of 1 Mi characters.
const QString toolOutput = familyEmoji.repeated(260 * 1024 / familyEmoji.toUtf8().size());
const QString longPrompt = repeatTo(familyEmoji, qsizetype(1024) * 1024);
// A provider's error of 1 MB, as a proxy may answer, and one of emoji sequences.
const QString longError = QStringLiteral("OpenRouter API error (400): ") +
                          repeatTo(QStringLiteral("the request was too large; "), qsizetype(1024) * 1024);
// A megabyte with no break opportunity: a base64 blob in a provider's error.
const QString base64Error =
    QStringLiteral("OpenRouter API error (413): ") +
    repeatTo(QStringLiteral("eyJlcnJvciI6eyJtZXNzYWdlIjoiUmVxdWVzdCB0b28gbGFyZ2UifX0+/"),
             qsizetype(1024) * 1024);
// 15,000 characters no installed face may draw.
const QString arabicExtendedB = repeatTo(QString::fromUtf8("\u0870\u0871\u0872\u0873\u0874\u0875 "), 15000);
const QString privateUse = repeatTo(QString::fromUtf8("\uE0A0\uE0B0\uE0B2\uF015\uF113 "), 15000);

// `sentence` repeated to `bytes` (UTF-8), in lines that each weigh under the
// prompt's hold (DisplayBudget::limit), as a pasted document comes.
QString linesOf(const QString& sentence, qsizetype bytes) {
    QString text, line;
    qsizetype size = 0;
    while (size < bytes) {
        if (DisplayBudget::displayWeight(line + sentence) > DisplayBudget::limit * 15 / 16) {
            text += line + QLatin1Char('\n');
            line.clear();
        }
        line += sentence;
        size += sentence.toUtf8().size();
    }
    return text + line;
}

struct Measure {
    double stall = 0;
    long residentKiB = 0;
    bool shown = false;
};

// A new conversation of the store's first project and agent (made with a
// conversation of their own when the store has none).
Conversation* newConversation(ModelContext& context, const QDateTime& at) {
    if (context.fetch<Project>().empty())
        conversationWithReply(context, QStringLiteral("made so the store has a project and an agent"));
    return context.insert(std::make_unique<Conversation>(context.fetch<Project>().front(),
                                                         context.fetch<Agent>().front(), at, at));
}

// A reply of 15 KB (UTF-8) in a script, opening with a line in bold; "ascii"
// is ordinary English prose.
constexpr qsizetype scriptReplyBytes = qsizetype(15) * 1024;
QString scriptReply(const QByteArray& kind) {
    if (kind == "ascii")
        return proseReply(scriptReplyBytes);
    if (kind == "arabicb")
        return arabicExtendedB;
    if (kind == "pua")
        return privateUse;
    for (const ScriptSamples::Sample& sample : ScriptSamples::sentences())
        if (kind.compare(sample.name, Qt::CaseInsensitive) == 0)
            return QStringLiteral("**") + sample.sentence.trimmed() + QStringLiteral("**\n\n") +
                   ScriptSamples::repeatedTo(sample.sentence, scriptReplyBytes);
    return {};
}

PersistentIdentifier writeStore(const QString& file, const QByteArray& kind) {
    if (kind == "gitfailure")
        return {}; // no store: the case makes a repository of its own
    auto persistence = Persistence::setup(file);
    ModelContext& context = persistence->mainContext();
    if (kind == "prose")
        return conversationWithReply(context, proseReply(proseSize));
    if (!scriptReply(kind).isEmpty())
        return conversationWithReply(context, scriptReply(kind));
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
    if (kind == "tool") {
        Conversation* conversation = newConversation(context, start);
        context.insert(std::make_unique<UserMessage>(conversation, "{}", QStringLiteral("Read the file."),
                                                     start.addSecs(1)));
        auto* group = context.insert(
            std::make_unique<ToolInvocationGroup>(conversation, QByteArray(), QString(), start.addSecs(2)));
        auto* call = context.insert(std::make_unique<ToolInvocation>(
            "{}", QString(), QStringLiteral("read_file"), QStringLiteral("call_1"), std::nullopt, toolOutput,
            ToolInvocationStatus::completed, start.addSecs(2), start.addSecs(3)));
        call->setParentGroup(group);
        context.save();
        return conversation->id();
    }
    if (kind == "base64failure") {
        Conversation* conversation = newConversation(context, start);
        context.insert(
            std::make_unique<FailureEvent>(conversation, QByteArray(), base64Error, start.addSecs(2)));
        context.save();
        return conversation->id();
    }
    if (kind == "failure" || kind == "paste") {
        Conversation* conversation = newConversation(context, start);
        context.insert(
            std::make_unique<UserMessage>(conversation, "{}", QStringLiteral("Build it."), start.addSecs(1)));
        if (kind == "failure") {
            context.insert(
                std::make_unique<FailureEvent>(conversation, QByteArray(), longError, start.addSecs(2)));
            context.insert(
                std::make_unique<FailureEvent>(conversation, QByteArray(), longPrompt, start.addSecs(3)));
        }
        context.save();
        return conversation->id();
    }
    // The list: 50 conversations with short prompts (the first one holds a
    // reply), and the newest one started by the long prompt.
    Conversation* newest = nullptr;
    for (int i = 0; i < 50; ++i) {
        const QDateTime at = start.addSecs(i * 60);
        Conversation* conversation = newConversation(context, at);
        context.insert(std::make_unique<UserMessage>(
            conversation, "{}",
            i == 49 ? longPrompt : QStringLiteral("Prompt number %1 about the build").arg(i), at.addSecs(1)));
        newest = conversation;
    }
    context.save();
    return newest->project()->id();
}

// The longest stall while the conversation page opens and builds its rows.
double openPage(ModelContext& context, const PersistentIdentifier& id,
                std::unique_ptr<ConversationView>& page, std::vector<double>* stalls) {
    return longestStall(
        [&] {
            page = std::make_unique<ConversationView>(context, id, nullptr);
            page->resize(1000, 800);
            page->show();
        },
        ConversationView::transcriptDelayMs + 2000, stalls);
}

// The git failure: a repository whose post-checkout hook prints 1 MB (an
// install step run by a hook manager) and fails; the git panel open on its
// branches, Space on the other branch, until the "Checkout failed" alert
// shows its start and its end.
void gitIn(const QString& folder, const QStringList& arguments) {
    QProcess git;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"GIT_AUTHOR", "GIT_COMMITTER"}) {
        environment.insert(QLatin1String(name) + QStringLiteral("_NAME"), QStringLiteral("Bench"));
        environment.insert(QLatin1String(name) + QStringLiteral("_EMAIL"),
                           QStringLiteral("bench@example.invalid"));
    }
    git.setProcessEnvironment(environment);
    git.setWorkingDirectory(folder);
    git.start(QStringLiteral("git"), arguments);
    if (!git.waitForFinished(-1) || git.exitCode() != 0)
        qFatal("git %s failed", qPrintable(arguments.join(QLatin1Char(' '))));
}

int measureGitFailure() {
    QTemporaryDir dir;
    const QString root = dir.path();
    gitIn(root, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
    QFile readme(root + QStringLiteral("/README.md"));
    if (!readme.open(QIODevice::WriteOnly) || readme.write("one\n") != 4)
        return 1;
    readme.close();
    gitIn(root, {QStringLiteral("add"), QStringLiteral("-A")});
    gitIn(root,
          {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("first")});
    gitIn(root, {QStringLiteral("branch"), QStringLiteral("feature")});
    QFile hook(root + QStringLiteral("/.git/hooks/post-checkout"));
    if (!hook.open(QIODevice::WriteOnly) ||
        hook.write(
            "#!/bin/sh\nyes 'npm WARN deprecated package@1.0.0: no longer supported' | head -c 1000000\n"
            "echo\necho 'hook: install failed (exit 1)' >&2\nexit 1\n") < 0)
        return 1;
    hook.close();
    hook.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The app's store names its project folders before the panel's git
    // runs (git waits for them): here the repository is the one project.
    ProjectFolders::set({root});
    GitStore store;
    WindowState window;
    const QUrl folder = QUrl::fromLocalFile(root);
    window.toggleGitChanges(folder);
    GitChangesPanel panel(folder, &store, &window, nullptr);
    panel.resize(1000, 700);
    panel.show();
    panel.state().setTab(GitPanelTab::branches);
    QElapsedTimer loading;
    loading.start();
    while ((panel.state().branchesTab().loading() || panel.state().branchesTab().branches().size() < 2) &&
           loading.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    panel.state().branchesTab().setSelection(QStringLiteral("feature"));
    BoundedAlert* alert = nullptr;
    std::vector<double> stalls;
    Measure m;
    m.stall = longestStall(
        [&] {
            panel.state().handleKey(KeyPress{QStringLiteral(" "), {}});
        },
        500, &stalls,
        [&] {
            alert = panel.findChild<BoundedAlert*>(QStringLiteral("gitCommandErrorAlert"));
            return alert && alert->isVisible();
        });
    const auto* text = alert ? alert->findChild<QPlainTextEdit*>(QStringLiteral("message")) : nullptr;
    m.shown = text && alert->isCut() && alert->message().size() > 1000000 &&
              text->toPlainText().endsWith(QStringLiteral("hook: install failed (exit 1)")) &&
              alert->height() <= alert->screen()->availableGeometry().height();
    m.residentKiB = statusKiB("VmRSS");
    std::printf("%.2f %ld %d\n", m.stall, m.residentKiB, m.shown ? 1 : 0);
    return 0;
}

// What is pasted before the keystrokes of a "key-" case; empty for the anchor.
QString pastedFor(const QByteArray& kind) {
    for (const ScriptSamples::Sample& sample : ScriptSamples::sentences()) {
        if (kind == "key-chinese" && std::string_view(sample.name) == "Chinese")
            return linesOf(sample.sentence, 135 * 1024);
    }
    if (kind == "key-emoji")
        return linesOf(
            QString::fromUtf8("The build passed and the tests are green, so we ship it now \U0001F680 "),
            67 * 1024);
    if (kind == "key-arabicb")
        return arabicExtendedB;
    if (kind == "key-pua")
        return privateUse;
    if (kind == "key-base64")
        return base64Error;
    return {};
}

// Keystrokes at the end of what was pasted into a prompt as wide as the
// window's: each key's press, release and the editor's repaint, timed.
int measureKeys(const QByteArray& kind) {
    PromptEditor editor(std::nullopt);
    editor.resize(900, 56);
    editor.show();
    QApplication::processEvents();
    const QString pasted = pastedFor(kind);
    if (!pasted.isEmpty()) {
        QGuiApplication::clipboard()->setText(pasted);
        editor.paste();
    }
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    std::vector<double> times;
    for (int i = 0; i < 40; ++i) {
        QElapsedTimer clock;
        clock.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(&editor, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(&editor, &release);
        editor.viewport()->repaint();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    const bool whole = editor.message() == pasted + QString(40, QLatin1Char('a'));
    std::printf("%.2f %.2f %.2f %d %d\n", times[times.size() / 2], times[times.size() * 9 / 10], times.back(),
                editor.isHoldingText() ? 1 : 0, whole ? 1 : 0);
    return 0;
}

// In the child: opens the store the parent wrote, then what the case shows.
int measure(const QByteArray& kind, const QString& file, qint64 row) {
    if (kind == "gitfailure")
        return measureGitFailure();
    if (kind.startsWith("key-"))
        return measureKeys(kind);
    auto persistence = Persistence::setup(file);
    ModelContext& context = persistence->mainContext();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    Measure m;
    std::vector<double> stalls;
    std::unique_ptr<ConversationView> page;
    AgentRunnerStore runs;
    runs.setModelContainer(persistence);
    WindowState window;
    std::unique_ptr<ProjectContentView> list;
    if (kind == "list") {
        const PersistentIdentifier project{QStringLiteral("Project"), row};
        m.stall = longestStall(
            [&] {
                list = std::make_unique<ProjectContentView>(persistence, runs, window, project);
                list->resize(420, 740);
                list->show();
            },
            1000, &stalls);
        // Read again and painted, as when the list's relative dates change.
        m.stall = std::max(m.stall, longestStall(
                                        [&] {
                                            list->list().rows().refetch();
                                            list->repaint();
                                        },
                                        500, &stalls));
        m.shown = list->list().rows().rows().size() == 51;
    } else {
        const PersistentIdentifier id{QStringLiteral("Conversation"), row};
        m.stall = openPage(context, id, page, &stalls);
        m.shown = page->transcript() && page->transcript()->builtRowCount() > 0;
        if (kind == "tool") {
            auto* group = page->findChild<ToolGroupRow*>();
            m.shown = group != nullptr;
            if (group)
                m.stall = std::max(
                    m.stall,
                    longestStall(
                        [&] {
                            group->findChild<QAbstractButton*>(QStringLiteral("toolGroup.header"))->click();
                            auto* call = group->findChild<ToolCallRow*>();
                            call->findChild<QAbstractButton*>(QStringLiteral("toolCall.header"))->click();
                            m.shown = call->isExpanded();
                        },
                        1000, &stalls));
        }
        if (kind == "failure")
            m.shown = page->findChildren<FailureRow*>().size() == 2;
        if (kind == "base64failure")
            m.shown = page->findChildren<FailureRow*>().size() == 1;
        if (!scriptReply(kind).isEmpty()) {
            // Ordinary text shows whole; text no face draws is cut where the
            // message's budget ends, and says so.
            auto* note = page->findChild<QWidget*>(QStringLiteral("agentMessage.notShown"));
            const bool costly = kind == "arabicb" || kind == "pua";
            m.shown = page->findChild<QWidget*>(QStringLiteral("agentMessage.prose")) && note &&
                      (costly || !note->isVisibleTo(page.get()));
        }
        if (kind == "paste") {
            auto* editor = new PromptEditor(id);
            page->setInputBar(editor);
            QApplication::processEvents();
            QGuiApplication::clipboard()->setText(longPrompt);
            m.stall = std::max(m.stall, longestStall(
                                            [&] {
                                                editor->paste();
                                                m.shown = editor->isHoldingText();
                                            },
                                            1000, &stalls));
        }
    }
    m.residentKiB = statusKiB("VmRSS");
    std::printf("%.2f %ld %d\n", m.stall, m.residentKiB, m.shown ? 1 : 0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    if (argc > 4 && std::strcmp(argv[1], "--case") == 0) {
        QApplication app(argc, argv);
        return measure(argv[2], QString::fromLocal8Bit(argv[3]), std::atoll(argv[4]));
    }
    QCoreApplication app(argc, argv);
    struct Kind {
        const char* key;
        const char* name;
        bool anchor = false; // the rows below it are measured against it
    };
    const Kind kinds[] = {{"prose", "prose page, 4 Mi (anchor)", true},
                          {"tool", "tool row, 260 KB of emoji, expanded"},
                          {"list", "list with a 1 MB title"},
                          {"failure", "failure rows, two of 1 MB"},
                          {"paste", "prompt, 1 MB of emoji pasted"},
                          {"gitfailure", "git checkout failed, hook printed 1 MB"},
                          {"ascii", "reply, 15 KB of ASCII (anchor)", true},
                          {"hindi", "reply, 15 KB of Hindi"},
                          {"thai", "reply, 15 KB of Thai"},
                          {"arabicb", "reply, 15,000 of Arabic Extended-B"},
                          {"pua", "reply, 15,000 private-use characters"},
                          {"base64failure", "failure, 1 MB with no spaces"}};
    std::printf("rows of outside text against a page of prose; one frame: %.1f ms\n", frameMs);
    std::printf("%-38s %9s %7s %11s %13s %16s\n", "case", "stall", "frames", "resident", "stall/anchor",
                "resident/anchor");
    Measure anchor;
    bool ok = true;
    for (const Kind& kind : kinds) {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("default.store"));
        const PersistentIdentifier id = writeStore(file, kind.key);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--case"), QLatin1String(kind.key), file, QString::number(id.id)});
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::printf("%-38s did not finish\n", kind.name);
            ok = false;
            continue;
        }
        Measure m;
        int shown = 0;
        if (std::sscanf(child.readAllStandardOutput().constData(), "%lf %ld %d", &m.stall, &m.residentKiB,
                        &shown) != 3)
            return 1;
        if (kind.anchor)
            anchor = m;
        ok = ok && shown == 1;
        std::printf("%-38s %7.1fms %7.1f %7.1f MiB %13.2f %16.2f%s\n", kind.name, m.stall, m.stall / frameMs,
                    double(m.residentKiB) / 1024, m.stall / anchor.stall,
                    double(m.residentKiB) / double(anchor.residentKiB), shown ? "" : "  DID NOT show");
    }
    std::printf("(stall: the GUI thread's longest while the page or list opens, and while the tool row "
                "expands, the list is read again or the text is pasted; resident: the process with it "
                "shown)\n");

    const Kind keys[] = {{"key-empty", "empty prompt (anchor)", true},
                         {"key-chinese", "after 135 KB of Chinese"},
                         {"key-emoji", "after 67 KB of English with emoji"},
                         {"key-arabicb", "after 15,000 of Arabic Extended-B"},
                         {"key-pua", "after 15,000 private-use characters"},
                         {"key-base64", "after 1 MB with no spaces"}};
    std::printf("\nkeystrokes in the prompt after a paste (40 keys at its end, each with its repaint)\n");
    std::printf("%-38s %9s %9s %9s %8s %13s\n", "case", "median", "p90", "max", "held", "median/anchor");
    double anchorKey = 0;
    for (const Kind& kind : keys) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--case"), QLatin1String(kind.key), QString(), QStringLiteral("0")});
        double med = 0, p90 = 0, worst = 0;
        int held = 0, whole = 0;
        if (!child.waitForFinished(-1) || child.exitCode() != 0 ||
            std::sscanf(child.readAllStandardOutput().constData(), "%lf %lf %lf %d %d", &med, &p90, &worst,
                        &held, &whole) != 5) {
            std::printf("%-38s did not finish\n", kind.name);
            ok = false;
            continue;
        }
        if (kind.anchor)
            anchorKey = med;
        ok = ok && whole == 1;
        std::printf("%-38s %7.2fms %7.2fms %7.2fms %8s %13.2f%s\n", kind.name, med, p90, worst,
                    held ? "yes" : "no", med / anchorKey, whole ? "" : "  NOT kept whole");
    }
    return ok ? 0 : 1;
}
