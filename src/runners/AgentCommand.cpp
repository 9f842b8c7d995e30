#include "runners/AgentCommand.h"

#include "runners/AgentRunnerError.h"
#include "support/Log.h"
#include "support/LoginShell.h"

#include <QFileInfo>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

QString AgentCommand::shellQuoted(const QString& text) {
    Z_TRACE();
    return LoginShell::quote(text);
}

QString AgentCommand::executable(const QString& path, AgentType agent) {
    Z_TRACE();
    const QString trimmed = path.trimmed();
    if (!trimmed.isEmpty())
        return shellQuoted(trimmed);
    return AgentTypes::rawValue(agent);
}

std::optional<QString> AgentCommand::executableProblem(const QString& path) {
    Z_TRACE();
    const QString trimmed = path.trimmed();
    if (!trimmed.contains(QLatin1Char('/')))
        return std::nullopt;
    const QFileInfo file(trimmed);
    if (!file.exists())
        return trimmed + QStringLiteral(" does not exist.");
    if (file.isDir() || !file.isExecutable())
        return trimmed + QStringLiteral(" is not an executable file.");
    return std::nullopt;
}

QCoro::Task<> AgentCommand::ensureExecutable(QString path, AgentType agent) {
    Z_TRACE_FREE();
    // A stat of a path from outside may hang (a stale mount): off the main thread.
    auto checking = QtConcurrent::run(&AgentCommand::executableProblem, path);
    const std::optional<QString> problem = co_await checking;
    if (problem)
        throw AgentRunnerError::cannotStart(AgentTypes::displayName(agent), *problem);
}

QString AgentCommand::injectEffortIfNeeded(const QString& prompt) {
    Z_TRACE();
    return prompt;
}

QString AgentCommand::commandLine() const {
    Z_TRACE();
    const QString base64 = QString::fromLatin1(injectEffortIfNeeded(prompt).toUtf8().toBase64());
    const QString promptArgument = QStringLiteral("\"$(echo ") + base64 + QStringLiteral(" | base64 -d)\"");

    QStringList arguments{executable(binaryPath, agent)};
    switch (agent) {
    case AgentType::claude:
        arguments << QStringLiteral("-p") << QStringLiteral("--output-format")
                  << QStringLiteral("stream-json") << QStringLiteral("--verbose")
                  << QStringLiteral("--dangerously-skip-permissions") << QStringLiteral("--model")
                  << shellQuoted(model)
                  // The model API's own events too: only the end of a message
                  // tells its real output count.
                  << QStringLiteral("--include-partial-messages");
        if (resumeSessionId)
            arguments << QStringLiteral("--resume") << shellQuoted(*resumeSessionId);
        arguments << QStringLiteral("--") << promptArgument;
        break;
    case AgentType::pi:
        arguments << QStringLiteral("--mode") << QStringLiteral("json") << QStringLiteral("-p")
                  << QStringLiteral("--model") << shellQuoted(model);
        if (resumeSessionId)
            arguments << QStringLiteral("--session") << shellQuoted(*resumeSessionId);
        arguments << promptArgument;
        break;
    case AgentType::zorvan:
    case AgentType::codex:
    case AgentType::cursor:
        // A programming error: these kinds are never run through a shell turn.
        qFatal("NOPE");
    }
    // The mark is given to the agent alone, by an assignment the shell makes
    // for that one command: the shell itself never carries it.
    QString marked;
    if (const qsizetype equals = mark.indexOf('='); equals > 0)
        marked = QString::fromLatin1(mark.first(equals)) + QLatin1Char('=') +
                 shellQuoted(QString::fromUtf8(mark.sliced(equals + 1))) + QLatin1Char(' ');
    // The agent's standard error is the shell's descriptor 3 (the runner's
    // pipe; the shell's own goes nowhere, so its job-control lines are never
    // taken for the agent's). The end line follows a line feed of its own, so
    // an agent that died halfway through a line cannot hide it, and carries
    // the agent's exit status, so a failed run is told from a finished one.
    return marked + arguments.join(QLatin1Char(' ')) +
           QStringLiteral(" < /dev/null 2>&3 3>&-; printf '\\n%s %s\\n' ") + sentinel +
           QStringLiteral(" \"$?\"\n");
}
