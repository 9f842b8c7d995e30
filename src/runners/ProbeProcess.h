#pragma once

// Runs one short-lived probe command (an agent's model listing) with a
// time-out, and reports every failure as AgentModelsError::probeFailed.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>

namespace ProbeProcess {

inline constexpr std::chrono::milliseconds defaultTimeout{30000};

struct Output {
    QString standardOutput; // empty when not valid UTF-8
    QString standardError;  // likewise
};

// The child runs with the environment the user's login shell sets up (as the
// agents' turns do, ShellEnvironment), found on its PATH where `binaryPath`
// names no path, in its own process group with standard input at end of
// file; both outputs are drained as they fill. At the time-out the whole
// group is ended. `label` prefixes every log text and error message.
QCoro::Task<Output> run(QString binaryPath, QStringList arguments, QString label,
                        std::chrono::milliseconds timeout = defaultTimeout);

// Bytes as UTF-8 text, or an empty text when they are not valid UTF-8.
QString strictUtf8(const QByteArray& bytes);

} // namespace ProbeProcess
