#pragma once

// The error of a failed git command: the command line as the shell got it,
// the shell's termination status (-1 when it could not be started) and the
// trimmed output (or the launch error).

#include <QString>

#include <exception>
#include <string>

class GitCommandError : public std::exception {
public:
    GitCommandError(QString command, int status, QString output);

    const QString& command() const { return m_command; }
    int status() const { return m_status; }
    const QString& output() const { return m_output; }

    // The output when there is any, else "<command> failed with exit <status>".
    QString description() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_command;
    int m_status;
    QString m_output;
    std::string m_what;
};
