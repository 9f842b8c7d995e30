// What the app's shells cost on the common path, with a Debian-like profile
// (bash; ~/.profile reading ~/.bashrc) in a scratch HOME, each against the
// plain thing it stands for:
// - a conversation's first turn (its login shell started, its start-up files
//   read with end of file on standard input, ready, one turn of a stand-in
//   agent), against `bash -l -i -c <the stand-in>` started the plain way;
// - a later turn on that shell, against the stand-in started by itself;
// - a turn's abnormal end (its mark and the shell's children that began
//   during it looked for across every process), against the mark alone;
// - the login environment read once (an interactive login shell printing
//   `env -0`) and each later use of it (its start-up files looked at), against
//   `bash -l -i -c true`.
//   scripts/bench bench_shell_start [rounds]   (20 by default)

#include "../common/BenchTiming.h"
#include "../common/ScratchEnvironment.h"
#include "runners/AgentRunnerTranscript.h"
#include "runners/ClaudeCodeShellRunner.h"
#include "runners/TurnProcesses.h"
#include "support/ProcessTree.h"
#include "support/ShellEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Keeps nothing: the bench times the shell, not the store.
class NoTranscript final : public AgentRunnerTranscript {
public:
    QCoro::Task<> appendUserPrompt(PersistentIdentifier, QString, AgentType) override { co_return; }
    QCoro::Task<> appendAgentMessage(PersistentIdentifier, QByteArray, QString, std::optional<QString>,
                                     std::optional<QString>) override {
        co_return;
    }
    QCoro::Task<> appendToolInvocation(PersistentIdentifier, QByteArray, QString, QString, QString,
                                       std::optional<QByteArray>, std::optional<QString>,
                                       ToolInvocationStatus) override {
        co_return;
    }
    QCoro::Task<> completeToolInvocation(PersistentIdentifier, QString, std::optional<QString>,
                                         bool) override {
        co_return;
    }
    QCoro::Task<> appendCompactionEvent(PersistentIdentifier, QByteArray, QString) override { co_return; }
    QCoro::Task<> appendFailureEvent(PersistentIdentifier, QByteArray, QString) override { co_return; }
    QCoro::Task<> applyAssistantTurnUsage(PersistentIdentifier, std::optional<QString>,
                                          TokenUsageSnapshot) override {
        co_return;
    }
    QCoro::Task<> applyContextWindow(PersistentIdentifier, qint64) override { co_return; }
    QCoro::Task<> updateResumedSessionId(PersistentIdentifier, QString) override { co_return; }
};

void write(const QString& path, const QByteArray& text, bool executable = false) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(text);
    file.close();
    if (executable)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

double plainRun(const QStringList& command) {
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.setProgram(command.first());
    process.setArguments(command.mid(1));
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    process.waitForFinished(-1);
    return msSince(clock);
}

void row(const char* name, const std::vector<double>& anchor, const std::vector<double>& ours) {
    const double a = median(anchor), o = median(ours);
    std::printf("%-44s %9.2f %9.2f %7.2f\n", name, a, o, a > 0 ? o / a : 0.0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    QTemporaryDir root;
    setScratchEnvironment(root.path());
    const QString home = root.filePath(QStringLiteral("home"));
    setenv("SHELL", "/bin/bash", 1);
    write(home + QStringLiteral("/.profile"),
          "if [ -n \"$BASH_VERSION\" ] && [ -f \"$HOME/.bashrc\" ]; then . \"$HOME/.bashrc\"; fi\n"
          "if [ -d \"$HOME/bin\" ]; then PATH=\"$HOME/bin:$PATH\"; fi\n");
    write(home + QStringLiteral("/.bashrc"), "case $- in *i*) ;; *) return;; esac\nHISTCONTROL=ignoreboth\n"
                                             "alias ll='ls -l'\nPS1='\\u@\\h:\\w\\$ '\n");
    const QString project = root.filePath(QStringLiteral("project"));
    QDir().mkpath(project);
    const QString agent = root.filePath(QStringLiteral("agent"));
    write(agent,
          "#!/bin/sh\nprintf '%s\\n' '{\"type\":\"assistant\",\"message\":{\"id\":\"m\",\"content\":"
          "[{\"type\":\"text\",\"text\":\"hi\"}]}}'\n",
          true);
    const AgentRunRequest request{.prompt = QStringLiteral("hi"),
                                  .model = QStringLiteral("sonnet"),
                                  .effort = std::nullopt,
                                  .conversationId = {QStringLiteral("Conversation"), 1},
                                  .workingDirectory = project,
                                  .resumedSessionId = std::nullopt,
                                  .binaryPath = agent};
    const AgentRunnerTranscriptFactory transcripts = [] { return std::make_unique<NoTranscript>(); };

    std::vector<double> plainShell, firstTurn, plainAgent, laterTurn, markOnly, abnormalEnd, plainTrue,
        environmentRead, environmentUse;
    for (int round = 0; round < rounds; ++round) {
        plainShell.push_back(plainRun({QStringLiteral("/bin/bash"), QStringLiteral("-l"),
                                       QStringLiteral("-i"), QStringLiteral("-c"), agent}));
        ClaudeCodeShellRunner runner(transcripts);
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(runner.send(request));
        firstTurn.push_back(msSince(clock));

        plainAgent.push_back(plainRun({agent}));
        clock.restart();
        QCoro::waitFor(runner.send(request));
        laterTurn.push_back(msSince(clock));

        {
            const ProcessTree::Mark mark = ProcessTree::newMark();
            clock.restart();
            ProcessTree::marked(mark);
            markOnly.push_back(msSince(clock));
            TurnProcesses turn(ProcessTree::newMark(), ProcessTree::member(pid_t(runner.shellProcessId())));
            clock.restart();
            turn.end(TurnProcesses::graceMs);
            abnormalEnd.push_back(msSince(clock));
        }
        runner.shutdown();

        plainTrue.push_back(plainRun({QStringLiteral("/bin/bash"), QStringLiteral("-l"), QStringLiteral("-i"),
                                      QStringLiteral("-c"), QStringLiteral("true")}));
        ShellEnvironment::forget();
        clock.restart();
        QCoro::waitFor(ShellEnvironment::current());
        environmentRead.push_back(msSince(clock));
        clock.restart();
        QCoro::waitFor(ShellEnvironment::current());
        environmentUse.push_back(msSince(clock));
    }
    int processes = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs))
        processes += entry.toInt() > 0;
    std::printf("%d rounds, %d processes on the machine; medians in ms\n", rounds, processes);
    std::printf("%-44s %9s %9s %7s\n", "", "anchor", "ours", "ratio");
    row("first turn / bash -l -i -c agent", plainShell, firstTurn);
    row("later turn / the agent alone", plainAgent, laterTurn);
    row("abnormal end, nothing to end / mark alone", markOnly, abnormalEnd);
    row("login environment read / bash -l -i -c true", plainTrue, environmentRead);
    row("login environment kept / bash -l -i -c true", plainTrue, environmentUse);
    return 0;
}
