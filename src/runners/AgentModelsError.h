#pragma once

// The error of the model sources: a probe that failed, output that could not
// be read, or an agent without an executable path.

#include <QString>

#include <exception>
#include <string>

class AgentModelsError : public std::exception {
public:
    enum class Kind { probeFailed, parseFailed, missingBinaryPath };

    static AgentModelsError probeFailed(const QString& message);
    static AgentModelsError parseFailed(const QString& message);
    static AgentModelsError missingBinaryPath();

    Kind kind() const { return m_kind; }
    // The payload of probeFailed and parseFailed; empty for missingBinaryPath.
    const QString& message() const { return m_message; }
    // The user-facing text.
    QString description() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    AgentModelsError(Kind kind, QString message);

    Kind m_kind;
    QString m_message;
    std::string m_what;
};
