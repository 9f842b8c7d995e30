/*
 * Keeps the files and totals of the last read, the selected path, and the hunks of that one file,
 * which are read separately. A refresh replaces the files, repairs the selection, and then reads
 * the hunks again. m_hunksSelection names the path whose hunks are loaded, which spares repeated
 * reads. A stat stored by another reader starts a refresh only when it differs from the one shown.
 */
#include "git/GitChangesState.h"

#include "git/GitPanelTab.h"
#include "git/GitStore.h"
#include "support/Log.h"

GitChangesState::GitChangesState(QUrl projectPath, GitStore* gitStore, QObject* parent)
    : QObject(parent), m_projectPath(std::move(projectPath)), m_gitStore(gitStore) {
    Z_TRACE();
    if (m_gitStore)
        connect(m_gitStore, &GitStore::statChanged, this, &GitChangesState::statChanged);
}

void GitChangesState::setSelection(const std::optional<QString>& path) {
    Z_TRACE();
    if (path == m_selection)
        return;
    m_selection = path;
    Q_EMIT selectionChanged(path);
    Q_EMIT diffChanged();
    // The task is not awaited: the coroutine runs on by itself and reports through diffChanged.
    loadHunks();
}

void GitChangesState::moveSelection(int offset) {
    Z_TRACE();
    QStringList ids;
    for (const GitFileEntry& entry : m_entries)
        ids << entry.path;
    if (const std::optional<QString> next = GitPanelTabs::step(ids, m_selection, offset))
        setSelection(next);
}

std::optional<GitFileEntry> GitChangesState::selectedEntry() const {
    if (!m_selection)
        return std::nullopt;
    for (const GitFileEntry& entry : m_entries)
        if (entry.path == *m_selection)
            return entry;
    return std::nullopt;
}

std::optional<GitFileEntry> GitChangesState::selectedEntryWithHunks() const {
    std::optional<GitFileEntry> entry = selectedEntry();
    if (!entry)
        return entry;
    // entry is a copy, so the hunks are added to it alone and m_entries stays without them.
    if (entry->staged)
        entry->staged = entry->staged->withHunks(m_hunks.staged, m_hunks.stagedLimit);
    if (entry->unstaged)
        entry->unstaged = entry->unstaged->withHunks(m_hunks.unstaged, m_hunks.unstagedLimit);
    return entry;
}

QCoro::Task<> GitChangesState::refresh() {
    Z_TRACE();
    QPointer<GitChangesState> self(this);
    if (!m_gitStore)
        co_return;
    m_loading = true;
    Q_EMIT loadingChanged();
    auto task = m_gitStore->workingTreeFiles(m_projectPath);
    GitWorkingCopyDetails details = co_await std::move(task);
    if (!self)
        co_return;
    m_details = details;
    m_entries = details.entries();
    m_shownStat = details.stat();
    m_loading = false;
    Q_EMIT detailsChanged();
    Q_EMIT loadingChanged();
    ensureValidSelection();
    // The path may be the same while the file's content is not. Without this reset loadHunks would
    // return early and keep the hunks of the earlier read.
    m_hunksSelection.reset();
    auto hunks = loadHunks();
    co_await std::move(hunks);
}

void GitChangesState::ensureValidSelection() {
    Z_TRACE();
    // setSelection returns early for an unchanged path, so a selection that is still valid has to
    // announce its newly read entry here.
    if (selectedEntry()) {
        Q_EMIT diffChanged();
        return;
    }
    setSelection(m_entries.isEmpty() ? std::nullopt : std::optional(m_entries.front().path));
    // Needed when nothing was selected and there are no entries: setSelection then returns without
    // a signal.
    Q_EMIT diffChanged();
}

QCoro::Task<> GitChangesState::loadHunks() {
    Z_TRACE();
    QPointer<GitChangesState> self(this);
    const std::optional<GitFileEntry> entry = selectedEntry();
    if (!entry) {
        m_hunks = {};
        m_hunksSelection.reset();
        Q_EMIT diffChanged();
        co_return;
    }
    const QString path = entry->path;
    // These hunks are already loaded; refresh resets the marker to force a read.
    if (m_hunksSelection == path || !m_gitStore)
        co_return;
    auto task = m_gitStore->hunks(m_projectPath, path);
    GitFileHunks hunks = co_await std::move(task);
    // A result for a file no longer selected is dropped.
    if (!self || self->m_selection != path)
        co_return;
    m_hunks = hunks;
    // Set only with a result that was kept, so a dropped one never marks its path as loaded.
    m_hunksSelection = path;
    Q_EMIT diffChanged();
}

void GitChangesState::statChanged(const QString& folder, const GitWorkingCopyStat& stat) {
    // The store's signal covers other folders too, so the folder's key is compared first.
    if (folder != GitStore::key(m_projectPath))
        return;
    // The tab's own read stores its stat before it returns; that read shows
    // it, so it triggers nothing.
    if (m_loading)
        return;
    if (stat != m_shownStat)
        refresh();
}
