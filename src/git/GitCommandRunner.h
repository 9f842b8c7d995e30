#pragma once

// Runs the git panel's mutating commands with the git command-line tool in
// the user's login shell, in the project folder. Each ends in its trimmed
// output or throws GitCommandError. Commands do not queue: two started
// together run side by side.

#include "git/GitCommandError.h"
#include "git/GitProtectedRepository.h"

#include <QProcessEnvironment>

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>

class GitCommandRunner {
public:
    // What of a command's output (its standard output and error together) is
    // kept: its first and its last bytes, read as they come. A hook or a
    // remote can print without end; a failure's cause is usually near the
    // start and its verdict at the end. Several times what any ordinary git
    // command prints, so that its output is kept whole.
    static constexpr qsizetype keptOutputHead = qsizetype(1) * 1024 * 1024;
    static constexpr qsizetype keptOutputTail = qsizetype(3) * 1024 * 1024;

    GitCommandRunner();
    // A given shell and time-out (tests).
    GitCommandRunner(QString shellPath, std::chrono::milliseconds timeout);

    const QString& shellPath() const { return m_shellPath; }
    std::chrono::milliseconds timeout() const { return m_timeout; }

    QCoro::Task<QString> pull(QUrl folder);
    QCoro::Task<QString> fetch(QUrl folder);
    QCoro::Task<QString> checkout(QString branch, QUrl folder);
    QCoro::Task<QString> createBranch(QString name, QUrl folder);
    QCoro::Task<QString> deleteBranch(QString name, QUrl folder);
    // Runs `commandLine` as given: only for fixed texts and values already quoted.
    QCoro::Task<QString> run(QString commandLine, QUrl folder);

    // One shell word: '…' with every ' written as '\''.
    static QString quoted(const QString& text);

private:
    // `environment` for a repository an agent made: see run(). With
    // `remote`, for a command that reaches a remote.
    QCoro::Task<QProcessEnvironment> neutralised(QProcessEnvironment environment,
                                                 GitProtectedRepository::Untrusted made, QString directory,
                                                 bool remote) const;
    QCoro::Task<QString> runWithBranch(QString prefix, QString branch, QUrl folder, QString suffix = {});

    QString m_shellPath;
    std::chrono::milliseconds m_timeout;
};
