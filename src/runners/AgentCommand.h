#pragma once

// One Claude Code or pi turn as the shell command line that the shell runner
// writes to its login shell: the agent with JSON-lines output, the model, the
// session to resume, the prompt (carried as Base64 so no character of it can
// act as shell syntax), the mark every process of the turn carries in its
// environment, and a trailer that prints the end sentinel on a line of its
// own once the agent has exited, however it left its last line.

#include "model/AgentType.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

struct AgentCommand {
    AgentType agent = AgentType::claude;
    QString binaryPath;
    QString model;
    std::optional<QString> effort;
    QString prompt;
    QString sentinel;
    std::optional<QString> resumeSessionId;
    // NAME=VALUE set in the agent's environment (ProcessTree::Mark); none: nothing set.
    QByteArray mark;

    // The whole command, ending with a line feed. Only for claude and pi.
    // The agent's standard error goes to the shell's descriptor 3, which the
    // runner's shell holds for it.
    QString commandLine() const;

    // The executable as shell text: the trimmed path quoted, or the kind's
    // bare command name when the path is blank.
    static QString executable(const QString& path, AgentType agent);
    // One single-quoted shell word, whatever the text holds.
    static QString shellQuoted(const QString& text);
    // What keeps the executable at `path` from starting, as a sentence
    // ("~/tools/claude does not exist."), or none when it can start. A path
    // without a slash (or none) names a command found through PATH and is not
    // looked at. Reads the file system: not for the main thread.
    static std::optional<QString> executableProblem(const QString& path);
    // Throws AgentRunnerError ("Claude Code could not be started: …") when
    // executableProblem() finds one, which it asks off the main thread.
    static QCoro::Task<> ensureExecutable(QString path, AgentType agent);

private:
    // The effort is not passed to these agents: the prompt goes unchanged.
    static QString injectEffortIfNeeded(const QString& prompt);
};
