#pragma once

// One Claude Code or pi turn as the shell command line that the shell runner
// writes to its login shell: the agent with JSON-lines output, the model, the
// session to resume, the prompt (carried as Base64 so no character of it can
// act as shell syntax), and a trailer that echoes the end sentinel once the
// agent has exited.

#include "model/AgentType.h"

#include <QString>

#include <optional>

struct AgentCommand {
    AgentType agent = AgentType::claude;
    QString binaryPath;
    QString model;
    std::optional<QString> effort;
    QString prompt;
    QString sentinel;
    std::optional<QString> resumeSessionId;

    // The whole command, ending with a line feed. Only for claude and pi.
    QString commandLine() const;

    // The executable as shell text: the trimmed path quoted, or the kind's
    // bare command name when the path is blank.
    static QString executable(const QString& path, AgentType agent);
    // One single-quoted shell word, whatever the text holds.
    static QString shellQuoted(const QString& text);

private:
    // The effort is not passed to these agents: the prompt goes unchanged.
    static QString injectEffortIfNeeded(const QString& prompt);
};
