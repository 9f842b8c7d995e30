/*
 * Keeps the latest working-copy totals per folder and announces each new one through statChanged,
 * whether it came from a totals read or a full file listing. Reads go to a GitStatusReader and
 * commands to a GitCommandRunner, both created on first use. A command that succeeds also drops
 * the reader's open repository, so the next read opens it afresh. Once a model container is set,
 * every finished prompt is traced to its project folder, whose totals are read again in the
 * background. The coroutines that touch the store after a wait hold it by QPointer and check that
 * first, since it may be destroyed meanwhile.
 */
#include "git/GitStore.h"

#include "git/GitCommandRunner.h"
#include "git/GitStatusReader.h"
#include "model/Conversation.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "support/Log.h"
#include "support/NotificationHub.h"

#include <QPointer>

namespace {

// A refresh that nobody awaits: it ends quietly when the store has gone.
QCoro::Task<> refreshDetached(QPointer<GitStore> store, QUrl folder) {
    // The task is awaited from a local: g++ 12 mishandles temporaries with
    // destructors inside a co_await expression.
    try {
        if (store) {
            auto task = store->workingTreeStat(folder);
            co_await std::move(task);
        }
    } catch (const std::exception& error) {
        // Nobody awaits this task, so an exception that left it would reach no one; the log is the
        // only trace of a failure.
        Z_LOG_ERROR(QStringLiteral("refresh of ") + folder.toString() + QStringLiteral(" failed: ") +
                    QString::fromUtf8(error.what()));
    } catch (...) {
        Z_LOG_ERROR(QStringLiteral("refresh of ") + folder.toString() + QStringLiteral(" failed"));
    }
}

} // namespace

GitStore::GitStore(QObject* parent) : QObject(parent) {
    Z_TRACE();
}

GitStore::~GitStore() = default;

QString GitStore::key(const QUrl& folder) {
    Z_TRACE();
    return GitStatusReader::folderKey(folder);
}

// Constructing the reader already starts loading libgit2, so this waits until a first read or
// invalidation asks for it.
GitStatusReader& GitStore::reader() {
    if (!m_reader)
        m_reader = std::make_unique<GitStatusReader>();
    return *m_reader;
}

GitCommandRunner& GitStore::commands() {
    if (!m_commands)
        setCommandRunner(std::make_unique<GitCommandRunner>());
    return *m_commands;
}

void GitStore::setCommandRunnerForTesting(std::unique_ptr<GitCommandRunner> runner) {
    setCommandRunner(std::move(runner));
}

// Both the default runner and a test's runner are installed here, so neither can be without the
// notice handler.
void GitStore::setCommandRunner(std::unique_ptr<GitCommandRunner> runner) {
    m_commands = std::move(runner);
    QPointer<GitStore> self(this);
    m_commands->setNoticeHandler(
        [self](const QString& folder, const QString& gitDir, const QString& text, bool trustable) {
            // Only the last text per git directory is remembered: A, A, B, A emits A, B, A. A
            // directory not seen before yields an empty string from value(), so an empty first
            // notice is dropped as well.
            if (!self || self->m_noticed.value(gitDir) == text)
                return;
            // Recorded before the signal, so a slot that provokes the same notice again does not
            // get it twice.
            self->m_noticed.insert(gitDir, text);
            Q_EMIT self->commandNotice(folder, text, trustable);
        });
}

// The map is updated before the signal, so a slot that calls stat() sees the new totals. The
// signal is sent even when the totals are unchanged.
void GitStore::storeStat(const QUrl& folder, const GitWorkingCopyStat& stat) {
    const QString folderKey = key(folder);
    m_stats.insert(folderKey, stat);
    Q_EMIT statChanged(folderKey, stat);
}

// No value means the folder has not been read yet, which differs from a stored stat of zeros.
std::optional<GitWorkingCopyStat> GitStore::stat(const QUrl& folder) const {
    const auto found = m_stats.find(key(folder));
    if (found == m_stats.end())
        return std::nullopt;
    return *found;
}

QCoro::Task<GitWorkingCopyStat> GitStore::workingTreeStat(QUrl folder) {
    Z_TRACE();
    Z_LOG_DEBUG(QStringLiteral("libgit2 reading working copy stat for: ") + folder.toString());
    QPointer<GitStore> self(this);
    GitStatusReader* statusReader = &reader();
    auto read = [statusReader, folder] { return statusReader->workingCopyStat(folder); };
    QCoro::Task<GitWorkingCopyStat> timed =
        Log::measure(QStringLiteral("workingCopyStat"), std::nullopt, ZORVAN_FILE_ID, std::move(read));
    const GitWorkingCopyStat stat = co_await std::move(timed);
    // With the store gone there is nothing to update, but the caller still gets its result.
    if (self)
        storeStat(folder, stat);
    co_return stat;
}

QCoro::Task<GitWorkingCopyDetails> GitStore::workingTreeFiles(QUrl folder) {
    Z_TRACE();
    Z_LOG_DEBUG(QStringLiteral("libgit2 reading working copy files for: ") + folder.toString());
    QPointer<GitStore> self(this);
    auto task = reader().workingCopyFiles(folder);
    GitWorkingCopyDetails details = co_await std::move(task);
    // The listing carries its own totals, so storing them brings stat() up to date without a
    // second read.
    if (self)
        storeStat(folder, details.stat());
    co_return details;
}

// Not a coroutine itself: it hands on the reader's task, and nothing from it is kept in the store.
QCoro::Task<GitFileHunks> GitStore::hunks(QUrl folder, QString path) {
    Z_TRACE();
    Z_LOG_DEBUG(QStringLiteral("libgit2 reading hunks for: ") + path);
    return reader().hunks(std::move(folder), std::move(path));
}

QCoro::Task<QList<GitBranch>> GitStore::branches(QUrl folder) {
    Z_TRACE();
    Z_LOG_DEBUG(QStringLiteral("libgit2 reading branches for: ") + folder.toString());
    return reader().branches(std::move(folder));
}

// Runs one runner operation, then drops the reader's cached repository. Params and Args are
// separate packs because a single one would have to be deduced alike from the operation's
// signature and from the values passed, and fails where one says const reference and the other a
// plain value. The arguments are taken by value so that they live in the coroutine's frame.
template <typename... Params, typename... Args>
QCoro::Task<QString> GitStore::runCommand(QCoro::Task<QString> (GitCommandRunner::*operation)(Params...),
                                          Args... args) {
    QPointer<GitStore> self(this);
    // A failure passes through as it came; the cache stays as it was.
    auto task = (commands().*operation)(std::move(args)...);
    QString output = co_await std::move(task);
    if (self) {
        // Awaited before the output is returned, so a caller that reads after its command gets a
        // freshly opened repository. The totals in m_stats stay until the next read replaces them.
        auto invalidated = reader().invalidateCache();
        co_await std::move(invalidated);
    }
    co_return output;
}

QCoro::Task<> GitStore::trustAgain(QUrl folder) {
    Z_TRACE();
    QPointer<GitStore> self(this);
    auto task = commands().trustAgain(std::move(folder));
    const QString gitDir = co_await std::move(task);
    // Forgetting the last notice lets the same text be announced again if the directory causes it
    // once more.
    if (self)
        self->m_noticed.remove(gitDir);
}

QCoro::Task<QString> GitStore::fetch(QUrl folder) {
    Z_TRACE();
    return runCommand(&GitCommandRunner::fetch, std::move(folder));
}

QCoro::Task<QString> GitStore::pull(QUrl folder) {
    Z_TRACE();
    return runCommand(&GitCommandRunner::pull, std::move(folder));
}

QCoro::Task<QString> GitStore::checkout(QString branch, QUrl folder) {
    Z_TRACE();
    return runCommand(&GitCommandRunner::checkout, std::move(branch), std::move(folder));
}

QCoro::Task<QString> GitStore::createBranch(QString name, QUrl folder) {
    Z_TRACE();
    return runCommand(&GitCommandRunner::createBranch, std::move(name), std::move(folder));
}

QCoro::Task<QString> GitStore::deleteBranch(QString name, QUrl folder) {
    Z_TRACE();
    return runCommand(&GitCommandRunner::deleteBranch, std::move(name), std::move(folder));
}

// Held weakly, so the store does not keep the container alive. An empty or expired container
// leaves no watcher connected.
void GitStore::setModelContainer(std::weak_ptr<Persistence> container) {
    m_modelContainer = std::move(container);
    // Exactly one watcher, whatever was there before.
    if (m_promptsObserver)
        disconnect(m_promptsObserver);
    m_promptsObserver = {};
    if (!m_modelContainer.expired())
        watchForFinishedPrompts();
}

void GitStore::watchForFinishedPrompts() {
    Z_TRACE();
    Z_LOG_DEBUG(QStringLiteral("Watching for active conversations"));
    // Every end of a run (finished, failed or cancelled) refreshes its project.
    m_promptsObserver =
        connect(&NotificationHub::instance(), &NotificationHub::shellPromptFinished, this,
                [this](const PersistentIdentifier& id, const QString&) {
                    if (!id.isValid()) {
                        Z_LOG_DEBUG(QStringLiteral(
                            ".promptFinished notification missing PersistentIdentifier object"));
                        return;
                    }
                    Z_LOG_DEBUG(QStringLiteral("prompt finished for ") + id.toText());
                    handleFinishedPrompt(id);
                });
}

void GitStore::handleFinishedPrompt(const PersistentIdentifier& id) {
    Z_TRACE();
    // The lock keeps the container alive while the conversation and project are looked up through
    // raw pointers.
    const std::shared_ptr<Persistence> container = m_modelContainer.lock();
    if (!container) {
        Z_LOG_DEBUG(QStringLiteral("no modelContainer, skipping refresh for ") + id.toText());
        return;
    }
    QUrl folder;
    try {
        const Conversation* conversation = container->mainContext().object<Conversation>(id);
        const Project* project = conversation ? conversation->project() : nullptr;
        if (!project) {
            Z_LOG_DEBUG(QStringLiteral("could not resolve Conversation for id ") + id.toText());
            return;
        }
        // Only the path is carried out of the lookup, so the refresh does not depend on the model
        // objects.
        folder = project->path();
    } catch (const std::exception& error) {
        // A store that cannot be read must not take the notification down with it.
        Z_LOG_ERROR(QStringLiteral("could not read Conversation ") + id.toText() + QStringLiteral(": ") +
                    QString::fromUtf8(error.what()));
        return;
    }
    // Returns without waiting for the read; the new totals arrive later through statChanged.
    refreshDetached(QPointer<GitStore>(this), folder);
}
