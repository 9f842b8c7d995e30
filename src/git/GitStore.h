#pragma once

// The application's one git facade on the main thread. Keeps the last line
// totals per project folder (observed through statChanged), forwards reads
// to the working-copy reader and commands to the command runner, and
// refreshes a project's totals whenever a run of one of its conversations ends.

#include "git/GitBranch.h"
#include "git/GitWorkingCopyDetails.h"
#include "git/GitWorkingCopyStat.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class GitCommandRunner;
class GitStatusReader;
class Persistence;
struct PersistentIdentifier;

class GitStore : public QObject {
    Q_OBJECT
public:
    explicit GitStore(QObject* parent = nullptr);
    ~GitStore() override;

    // The key of a folder in `stats`: two URLs of one folder share it.
    static QString key(const QUrl& folder);
    const QHash<QString, GitWorkingCopyStat>& stats() const { return m_stats; }
    // The folder's last stored totals; none before its first read.
    std::optional<GitWorkingCopyStat> stat(const QUrl& folder) const;

    // The object store in whose main context finished conversations are
    // looked up. Not owned; setting it (again) restarts the watch for
    // finished prompts, and setting none stops it.
    void setModelContainer(std::weak_ptr<Persistence> container);

    QCoro::Task<GitWorkingCopyStat> workingTreeStat(QUrl folder);
    QCoro::Task<GitWorkingCopyDetails> workingTreeFiles(QUrl folder);
    QCoro::Task<GitFileHunks> hunks(QUrl folder, QString path);
    QCoro::Task<QList<GitBranch>> branches(QUrl folder);

    // Commands throw GitCommandError; on success the reader's cached
    // repository is dropped so the next read sees their effect.
    QCoro::Task<QString> fetch(QUrl folder);
    QCoro::Task<QString> pull(QUrl folder);
    QCoro::Task<QString> checkout(QString branch, QUrl folder);
    QCoro::Task<QString> createBranch(QString name, QUrl folder);
    QCoro::Task<QString> deleteBranch(QString name, QUrl folder);

    // The user trusts the repository of `folder` again, as it is now, once
    // they checked what a call may have changed there (commandNotice with
    // `trustable`). Throws GitCommandError.
    QCoro::Task<> trustAgain(QUrl folder);

    // A runner of the store's choosing (tests: a shorter time-out or another shell).
    void setCommandRunnerForTesting(std::unique_ptr<GitCommandRunner> runner);

Q_SIGNALS:
    // The totals of the folder whose key is `folder` were stored; emitted on
    // every store, even of an unchanged value.
    void statChanged(const QString& folder, const GitWorkingCopyStat& stat);
    // A command for the folder whose key is `folder` ran with what its
    // repository holds switched off (a repository a call may have written):
    // `text` says so. Once per repository and text while the app runs (a
    // judgement that changes is told again), and again once trusted. `trustable`: judged a call's by what
    // changed there, which the user may clear (trustAgain).
    void commandNotice(const QString& folder, const QString& text, bool trustable);

private:
    GitStatusReader& reader();
    GitCommandRunner& commands();
    void setCommandRunner(std::unique_ptr<GitCommandRunner> runner);
    void storeStat(const QUrl& folder, const GitWorkingCopyStat& stat);
    template <typename... Params, typename... Args>
    QCoro::Task<QString> runCommand(QCoro::Task<QString> (GitCommandRunner::*operation)(Params...),
                                    Args... args);
    void watchForFinishedPrompts();
    void handleFinishedPrompt(const PersistentIdentifier& id);

    std::weak_ptr<Persistence> m_modelContainer;
    QHash<QString, GitWorkingCopyStat> m_stats;
    std::unique_ptr<GitStatusReader> m_reader;
    std::unique_ptr<GitCommandRunner> m_commands;
    QMetaObject::Connection m_promptsObserver;
    // The git folders whose notice was given.
    // The last notice told of each git folder.
    QHash<QString, QString> m_noticed;
};
