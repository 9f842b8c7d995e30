#include "runners/AgentCommand.h"

#include "support/Log.h"
#include "support/LoginShell.h"

#include <QStringList>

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
                  << shellQuoted(model);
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
    // The agent's exit status follows the sentinel, so a failed run is told
    // from a finished one.
    return arguments.join(QLatin1Char(' ')) + QStringLiteral(" < /dev/null; echo ") + sentinel +
           QStringLiteral(" $?\n");
}
