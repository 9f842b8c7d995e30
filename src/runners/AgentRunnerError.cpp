/*
 * Turns a failure kind, its payload and an optional ending into two texts: description() for the
 * user and debugText() for logs. The factories choose the kind and what is carried; the
 * constructor then stores the description for what(). Where a kind uses the ending, the ending
 * becomes the start of the sentence and the payload follows it. logText() takes any exception and
 * uses the log form for this class alone.
 */
#include "runners/AgentRunnerError.h"

#include "support/ErrorText.h"

AgentRunnerError::AgentRunnerError(Kind kind, QString payload, QString ending)
    : m_kind(kind), m_payload(std::move(payload)), m_ending(std::move(ending)) {
    // Runs after the three members are set, as description() reads them all. Storing the string
    // keeps the pointer that what() returns valid for as long as the error lives.
    m_what = description().toStdString();
}

AgentRunnerError AgentRunnerError::agentExitedSilently(const QString& stderrText, const QString& ending) {
    return AgentRunnerError(Kind::agentExitedSilently, stderrText, ending);
}

AgentRunnerError AgentRunnerError::agentReportedError(const QString& text, const QString& ending) {
    // Trimmed on the way in, so text of blanks alone counts as empty in description().
    // agentExitedSilently() keeps its text as given, and it is trimmed on each reading instead.
    return AgentRunnerError(Kind::agentReportedError, text.trimmed(), ending);
}

AgentRunnerError AgentRunnerError::rpc(const QString& message) {
    return AgentRunnerError(Kind::rpc, message);
}

QString AgentRunnerError::description() const {
    // How the process ended leads; what the agent said follows it.
    auto ended = [this](const QString& words) {
        // With the ending "The agent exited with status 3", the words "boom" give "The agent
        // exited with status 3: boom", and no words give "The agent exited with status 3."
        return words.isEmpty() ? m_ending + QLatin1Char('.') : m_ending + QStringLiteral(": ") + words;
    };
    switch (m_kind) {
    case Kind::agentExitedSilently: {
        const QString trimmed = m_payload.trimmed();
        // The same ending with blank standard error reads "The agent exited with status 3 without
        // an answer."
        if (!m_ending.isEmpty())
            return trimmed.isEmpty() ? m_ending + QStringLiteral(" without an answer.")
                                     : m_ending + QStringLiteral(" without an answer: ") + trimmed;
        if (trimmed.isEmpty())
            return QStringLiteral("The agent ended without an answer and wrote no error.");
        return QStringLiteral("The agent ended without an answer: ") + trimmed;
    }
    case Kind::rpc:
        return QStringLiteral("The agent answered with an error: ") + m_payload;
    case Kind::busy:
        return QStringLiteral("The agent is still working on the previous prompt.");
    case Kind::spawnFailed:
        // A given reason is a full sentence already, so nothing is put before it.
        return m_payload.isEmpty() ? QStringLiteral("The agent could not be started.") : m_payload;
    case Kind::agentReportedError:
        if (!m_ending.isEmpty())
            return ended(m_payload);
        return m_payload.isEmpty() ? QStringLiteral("The agent reported an error.") : m_payload;
    case Kind::processDied:
        if (!m_ending.isEmpty())
            return ended({});
        return QStringLiteral("The agent's process ended unexpectedly.");
    case Kind::notConnected:
        return QStringLiteral("The agent is not running.");
    }
    // Every kind returns above; this only covers a value outside the enum.
    return {};
}

QString AgentRunnerError::debugText() const {
    // The ending goes last in brackets, as in "processDied [The agent's shell ended by signal 9
    // (killed)]".
    if (!m_ending.isEmpty())
        return caseText() + QStringLiteral(" [") + m_ending + QLatin1Char(']');
    return caseText();
}

QString AgentRunnerError::caseText() const {
    switch (m_kind) {
    case Kind::agentExitedSilently: {
        const QString trimmed = m_payload.trimmed();
        if (trimmed.isEmpty())
            return QStringLiteral("agentExitedSilently (no stderr)");
        return QStringLiteral("agentExitedSilently: ") + trimmed;
    }
    case Kind::rpc:
        return QStringLiteral("rpc(") + m_payload + QLatin1Char(')');
    case Kind::busy:
        return QStringLiteral("busy");
    case Kind::spawnFailed:
        return m_payload.isEmpty() ? QStringLiteral("spawnFailed")
                                   : QStringLiteral("spawnFailed: ") + m_payload;
    case Kind::agentReportedError:
        return QStringLiteral("agentReportedError: ") + m_payload;
    case Kind::processDied:
        return QStringLiteral("processDied");
    case Kind::notConnected:
        return QStringLiteral("notConnected");
    }
    return {};
}

QString AgentRunnerError::logText(const std::exception_ptr& error) {
    try {
        // Rethrowing is the way to get at the type behind an exception_ptr, and doing so with a
        // null one is undefined, hence the test.
        if (error)
            std::rethrow_exception(error);
    } catch (const AgentRunnerError& runnerError) {
        return runnerError.debugText();
    } catch (...) {
    }
    // Reached by a null pointer and by exceptions of other types, which the empty handler above
    // swallows.
    return ErrorText::describe(error);
}
