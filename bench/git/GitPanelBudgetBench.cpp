// Opens the git panel on a working copy whose one change is a committed file
// overwritten with one line of 50 MB (as a command or a build can leave it),
// then on 2,000,000 added lines, on 20 MB of NULs and on 48 MB of 4,000,000
// short lines (over the size a diff reads: its lines are neither shown nor
// counted), and its branches tab on two branches whose last commits have a
// first paragraph of 1 MB (shown, then every row hovered with its
// tooltip), and, in the same run, a
// conversation page on a reply of ordinary prose (the anchor of the page
// benches; its page opened by bench_reply_page). Each opens in a process of
// its own. Prints the longest stall of the GUI
// thread against one frame (16.7 ms; aim: at most 6 frames) and the longest
// stall and resident memory against the prose page's (ours ÷ anchor; aim: at
// most 2).
//   QT_QPA_PLATFORM=offscreen scripts/bench bench_git_panel_budget [megabytes, default 50]

#include "git/GitStore.h"
#include "git/views/GitChangesDiffView.h"
#include "git/views/GitChangesPanel.h"
#include "git/views/GitDiffRowModel.h"
#include "model/Persistence.h"
#include "shell/ConfigStore.h"
#include "shell/WindowState.h"

#include "../common/ResidentMemory.h"
#include "../conversation/ReplyPage.h"
#include "GitBench.h"

#include "git/GitBranch.h"
#include "git/views/GitBranchList.h"

#include <QApplication>
#include <QHelpEvent>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// In the child: the panel opened on the working copy at `folder`, until its
// diff's last row is the note starting with `note` (or 8 s have passed).
int openPanel(const QString& folder, const QString& note) {
    const QUrl url = QUrl::fromLocalFile(folder);
    GitStore store;
    WindowState windowState;
    ConfigStore config;
    windowState.toggleGitChanges(url);
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const long before = statusKiB("VmRSS");
    std::unique_ptr<GitChangesPanel> panel;
    const auto noted = [&] {
        auto* diff =
            panel ? panel->findChild<GitChangesDiffView*>(QStringLiteral("gitChangesDiffView")) : nullptr;
        if (!diff || !diff->entry() || diff->rows()->rowCount() < 2)
            return QString();
        return diff->rows()->index(diff->rows()->rowCount() - 1).data().toString();
    };
    QElapsedTimer shownAfter;
    double shownMs = -1;
    std::vector<double> stalls;
    const double stall = longestStall(
        [&] {
            shownAfter.start();
            panel = std::make_unique<GitChangesPanel>(url, &store, &windowState, &config);
            panel->resize(1000, 700);
            panel->show();
            auto* poll = new QTimer(panel.get());
            QObject::connect(poll, &QTimer::timeout, [&, poll] {
                if (noted().startsWith(note)) {
                    shownMs = msSince(shownAfter);
                    poll->stop();
                }
            });
            poll->start(5);
        },
        8000, &stalls);
    if (qEnvironmentVariableIsSet("ZORVAN_BENCH_STALLS"))
        for (double st : stalls)
            std::fprintf(stderr, "stall %.1f ms\n", st);
    std::printf("%.2f %.2f %ld %ld %d\n", stall, shownMs, statusKiB("VmRSS"), before, shownMs >= 0 ? 1 : 0);
    return 0;
}

// In the child: the panel opened on the working copy at `folder`, then its
// branches tab shown until its rows are there, each row then hovered and its
// tooltip asked for.
int openBranches(const QString& folder) {
    const QUrl url = QUrl::fromLocalFile(folder);
    GitStore store;
    WindowState windowState;
    ConfigStore config;
    windowState.toggleGitChanges(url);
    const long before = statusKiB("VmRSS");
    GitChangesPanel panel(url, &store, &windowState, &config);
    panel.resize(1000, 700);
    panel.show();
    QElapsedTimer wait;
    wait.start();
    while (panel.state().changesTab().loading() && wait.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    auto* list = panel.findChild<GitBranchList*>(QStringLiteral("gitBranchList"));
    QElapsedTimer shownAfter;
    double shownMs = -1;
    int hovered = 0;
    std::vector<double> stalls;
    const double stall = longestStall(
        [&] {
            shownAfter.start();
            panel.state().setTab(GitPanelTab::branches);
        },
        1000, &stalls,
        [&] {
            if (shownMs < 0 && list->count() >= 2 && list->isVisible()) {
                shownMs = msSince(shownAfter);
                list->viewport()->repaint();
            }
            if (shownMs < 0 || hovered >= list->count())
                return shownMs >= 0;
            // One row a turn: the pointer onto it, then its tooltip.
            const QRect row = list->visualItemRect(list->item(hovered++));
            QMouseEvent move(QEvent::MouseMove, row.center(), list->viewport()->mapToGlobal(row.center()),
                             Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(list->viewport(), &move);
            QHelpEvent help(QEvent::ToolTip, row.center(), list->viewport()->mapToGlobal(row.center()));
            QApplication::sendEvent(list->viewport(), &help);
            list->viewport()->repaint();
            return false;
        });
    std::printf("%.2f %.2f %ld %ld %d\n", stall, shownMs, statusKiB("VmRSS"), before,
                shownMs >= 0 && hovered >= 2 ? 1 : 0);
    return 0;
}

struct Measure {
    double stall = 0;
    double shownMs = 0;
    long residentKiB = 0;
    long beforeKiB = 0;
    int shown = 0;
};

bool run(const QStringList& arguments, Measure& m, const char* program) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QString::fromLocal8Bit(program), arguments);
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return false;
    return std::sscanf(child.readAllStandardOutput().constData(), "%lf %lf %ld %ld %d", &m.stall, &m.shownMs,
                       &m.residentKiB, &m.beforeKiB, &m.shown) == 5;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    if (argc > 3 && std::strcmp(argv[1], "--panel") == 0) {
        QApplication app(argc, argv);
        return openPanel(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc > 2 && std::strcmp(argv[1], "--branches") == 0) {
        QApplication app(argc, argv);
        return openBranches(QString::fromLocal8Bit(argv[2]));
    }
    const qint64 megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    QCoreApplication app(argc, argv);

    // One working copy per case, its one change made after a first commit.
    QTemporaryDir trees;
    const QStringList env = GitBench::gitEnvironment().toStringList();
    const auto workingCopy = [&](const QString& name, const QString& file, const QByteArray& content,
                                 bool committed) {
        const QString folder = trees.filePath(name);
        QDir().mkpath(folder);
        GitBench::spawn(folder, {"git", "init", "-q", "-b", "main"}, env);
        GitBench::write(folder + QStringLiteral("/README"), "readme\n");
        if (committed)
            GitBench::write(folder + QLatin1Char('/') + file, "a short file\n");
        GitBench::spawn(folder, {"git", "add", "-A"}, env);
        GitBench::spawn(folder, {"git", "commit", "-q", "-m", "first"}, env);
        GitBench::write(folder + QLatin1Char('/') + file, content);
        return folder;
    };
    struct Case {
        QString name;
        QString folder;
        QString note;
    };
    const std::vector<Case> cases{
        {QStringLiteral("git panel, %1 MB line").arg(megabytes),
         workingCopy(QStringLiteral("line"), QStringLiteral("one-line.log"),
                     QByteArray(megabytes * 1000 * 1000, 'x'), true),
         QStringLiteral("File too large")},
        {QStringLiteral("git panel, 2,000,000 lines"),
         workingCopy(QStringLiteral("lines"), QStringLiteral("lines.txt"),
                     QByteArray("+\n").repeated(2000000), false),
         QStringLiteral("\u2026 the rest of this diff")},
        {QStringLiteral("git panel, 20 MB of NULs"),
         workingCopy(QStringLiteral("zeros"), QStringLiteral("zeros.bin"), QByteArray(20 * 1000 * 1000, '\0'),
                     false),
         QStringLiteral("Binary file")},
        {QStringLiteral("git panel, 48 MB short lines"),
         workingCopy(QStringLiteral("short"), QStringLiteral("short.txt"),
                     QByteArray("added line!\n").repeated(4000000), true),
         QStringLiteral("File too large")},
    };
    // Two branches whose last commits' first paragraphs are 1 MB each.
    const QString branchesFolder = trees.filePath(QStringLiteral("branches"));
    {
        QDir().mkpath(branchesFolder);
        GitBench::spawn(branchesFolder, {"git", "init", "-q", "-b", "main"}, env);
        GitBench::write(branchesFolder + QStringLiteral("/README"), "readme\n");
        GitBench::spawn(branchesFolder, {"git", "add", "-A"}, env);
        GitBench::spawn(branchesFolder, {"git", "commit", "-q", "-m", "first"}, env);
        for (const char* name : {"summary-one", "summary-two"}) {
            GitBench::spawn(branchesFolder, {"git", "checkout", "-q", "-b", name, "main"}, env);
            GitBench::write(branchesFolder + QStringLiteral("/.git/message"),
                            QByteArray(1000 * 1000, name[8]) + "\n\nbody\n");
            GitBench::spawn(branchesFolder,
                            {"git", "commit", "-q", "--allow-empty", "-F", branchesFolder + "/.git/message"},
                            env);
        }
    }

    // The anchor: a page of 4 Mi characters of prose, written beforehand.
    const QString store = trees.filePath(QStringLiteral("default.store"));
    qint64 conversation = 0;
    {
        auto persistence = Persistence::setup(store);
        conversation = conversationWithReply(persistence->mainContext(), proseReply(4 * 1024 * 1024)).id;
    }
    Measure prose;
    if (!run({QStringLiteral("--page"), store, QString::number(conversation)}, prose,
             ZORVAN_BENCH_REPLY_PAGE)) {
        std::printf("the prose page did not finish\n");
        return 1;
    }
    std::printf("the git panel opened on one change, against a conversation page of 4 Mi characters of "
                "prose (anchor); one frame: %.1f ms\n",
                frameMs);
    std::printf("%-30s %9s %8s %12s %14s %16s %10s\n", "page", "stall", "frames", "resident", "stall/anchor",
                "resident/anchor", "note after");
    std::printf("%-30s %7.1fms %8.1f %8.1f MiB %14.2f %16.2f\n", "prose page (anchor)", prose.stall,
                prose.stall / frameMs, double(prose.residentKiB) / 1024, 1.0, 1.0);
    bool ok = true;
    for (const Case& c : cases) {
        Measure panel;
        if (!run({QStringLiteral("--panel"), c.folder, c.note}, panel,
                 QCoreApplication::applicationFilePath().toLocal8Bit())) {
            std::printf("%-30s did not finish\n", qPrintable(c.name));
            ok = false;
            continue;
        }
        ok = ok && panel.shown;
        std::printf("%-30s %7.1fms %8.1f %8.1f MiB %14.2f %16.2f %8.0fms%s\n", qPrintable(c.name),
                    panel.stall, panel.stall / frameMs, double(panel.residentKiB) / 1024,
                    panel.stall / prose.stall, double(panel.residentKiB) / double(prose.residentKiB),
                    panel.shownMs, panel.shown ? "" : "  DID NOT show the note");
    }
    {
        const QString name = QStringLiteral("branch list, 1 MB summaries");
        Measure branches;
        if (!run({QStringLiteral("--branches"), branchesFolder}, branches,
                 QCoreApplication::applicationFilePath().toLocal8Bit())) {
            std::printf("%-30s did not finish\n", qPrintable(name));
            ok = false;
        } else {
            ok = ok && branches.shown;
            std::printf("%-30s %7.1fms %8.1f %8.1f MiB %14.2f %16.2f %8.0fms%s\n", qPrintable(name),
                        branches.stall, branches.stall / frameMs, double(branches.residentKiB) / 1024,
                        branches.stall / prose.stall,
                        double(branches.residentKiB) / double(prose.residentKiB), branches.shownMs,
                        branches.shown ? "" : "  DID NOT show and hover the rows");
        }
    }
    std::printf("(stall: the GUI thread's longest; resident: the process with the page open; note after: "
                "from opening the panel until the diff's note shows, or from entering Branches until its "
                "rows show)\n");
    return ok ? 0 : 1;
}
