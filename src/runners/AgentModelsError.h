#pragma once

// The error of the model sources: a probe that failed, output that could not
// be read, or an agent without an executable path.

#include <QString>

#include <array>
#include <exception>
#include <string>

class AgentModelsError : public std::exception {
public:
    enum class Kind { probeFailed, parseFailed, missingBinaryPath };
    static constexpr std::array<Kind, 3> allKinds = {Kind::probeFailed, Kind::parseFailed,
                                                     Kind::missingBinaryPath};

    static AgentModelsError probeFailed(const QString& message);
    static AgentModelsError parseFailed(const QString& message);
    static AgentModelsError missingBinaryPath();
    // An error of `kind` carrying `message` where the kind carries one.
    static AgentModelsError of(Kind kind, const QString& message) { return {kind, message}; }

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
