#pragma once

// Runs the git panel's mutating commands with the git command-line tool in
// the user's login shell, in the project folder. Each ends in its trimmed
// output or throws GitCommandError. Commands do not queue: two started
// together run side by side.
//
// Each judges the repository where it lies as it starts
// (GitProtectedRepository::judge) and tells git exactly that one. In a
// repository a call may have written (its git folder lies in a project
// folder and is not that project's own), nothing it may hold runs: no hook,
// no fsmonitor, no program its own configuration names; the notice handler
// hears of it.

#include "git/GitCommandError.h"
#include "git/GitProtectedRepository.h"

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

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

    // Told, with the folder's key, the git folder and the text for the user,
    // each time a command runs with what the repository holds switched off
    // (see above).
    // `trustable`: the repository is judged a call's by what changed in it,
    // which the user may clear (trustAgain) once they have checked it.
    using NoticeHandler = std::function<void(const QString& folder, const QString& gitDir,
                                             const QString& notice, bool trustable)>;
    void setNoticeHandler(NoticeHandler handler) { m_noticeHandler = std::move(handler); }

    // The notice of a repository a call may have written.
    static QString noticeFor(const GitProtectedRepository::Judged& repository);

    // The user has checked what a call may have changed in the repository
    // of `folder` and trusts it as it is now: the panel's git runs its hooks
    // and programs again. Returns its git folder; throws GitCommandError
    // where it cannot be judged.
    QCoro::Task<QString> trustAgain(QUrl folder);

private:
    // Settings of git's from the environment (git reads them after every
    // file), and variables, that must hold whatever the start-up files set.
    using Variables = QList<std::pair<QString, QString>>;
    // `variables` for a repository a call may have written: see run(). With
    // `remote`, for a command that reaches a remote.
    QCoro::Task<Variables> neutralised(Variables variables, GitProtectedRepository::Judged repository,
                                       QString directory, bool remote) const;
    // The user's own ignore and attribute files git reads for the repository
    // of `workTree`, as git run with `variables` in `directory` names them.
    // Throws GitCommandError where git's configuration cannot be read.
    QCoro::Task<std::vector<QString>> userSettingsFiles(Variables variables, QString workTree,
                                                        QString directory) const;
    QCoro::Task<QString> runWithBranch(QString prefix, QString branch, QUrl folder, QString suffix = {});
    // `required`: a command of git's that fails where no repository is
    // found, said in our words; otherwise the command runs, and any git in
    // it finds no repository.
    QCoro::Task<QString> runIn(QString commandLine, QUrl folder, bool required);

    QString m_shellPath;
    std::chrono::milliseconds m_timeout;
    NoticeHandler m_noticeHandler;
};
