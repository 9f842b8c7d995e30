/*
 * Holds what one window shows and keeps the content and detail of its selection matched.
 * Navigation goes through setSelection(), which assigns both parts while m_isSettingSelection is
 * up and then calls selectionDidChange() once to save and record the result. The flag keeps
 * contentDidChange() and detailDidChange() from deriving the other part meanwhile; when a part is
 * assigned without it, they derive the other and save. Owners and entities come from the resolver,
 * and without it most look-ups give nothing.
 */
#include "shell/WindowState.h"

#include "shell/ConfigStore.h"
#include "shell/SelectionResolver.h"
#include "shell/StoredEntities.h"
#include "shell/WindowSelectionSnapshot.h"
#include "support/Log.h"
#include "support/NotificationHub.h"

#include <QHash>
#include <QSet>

using CKind = ContentViewType::Kind;
using DKind = DetailViewType::Kind;

WindowState::WindowState(QObject* parent) : QObject(parent) {}

WindowState::~WindowState() = default;

ConfigStore* WindowState::configStore() const {
    return m_configStore;
}

// This neither saves nor restores anything. restoreLastSelection() returns at once unless both
// this store and the resolver are set, so it has to come after them.
void WindowState::setConfigStore(ConfigStore* store) {
    m_configStore = store;
}

void WindowState::setColumnVisibility(ColumnVisibility value) {
    if (m_columnVisibility == value)
        return;
    m_columnVisibility = value;
    Q_EMIT columnVisibilityChanged();
}

void WindowState::setShowingProjectPicker(bool value) {
    if (m_showingProjectPicker == value)
        return;
    m_showingProjectPicker = value;
    Q_EMIT showingProjectPickerChanged();
    // The project picker, the command palette and the git-changes panel all raise this signal, so
    // one connection follows all three.
    Q_EMIT presentationChanged();
}

void WindowState::setCommandPalettePresented(bool value) {
    if (m_commandPalettePresented == value)
        return;
    m_commandPalettePresented = value;
    Q_EMIT commandPalettePresentedChanged();
    Q_EMIT presentationChanged();
}

void WindowState::assignContent(const std::optional<ContentViewType>& value) {
    // The old value is copied before the member changes, because contentDidChange() compares
    // against it to see whether there is anything to do.
    const std::optional<ContentViewType> old = m_content;
    if (value != old) {
        m_content = value;
        Q_EMIT contentChanged();
    }
    contentDidChange(old);
}

void WindowState::assignDetail(const std::optional<DetailViewType>& value) {
    const std::optional<DetailViewType> old = m_detail;
    if (value != old) {
        m_detail = value;
        Q_EMIT detailChanged();
    }
    detailDidChange(old);
}

void WindowState::assignGitChangesPath(const std::optional<QUrl>& value) {
    const std::optional<QUrl> old = m_gitChangesPath;
    if (value != old) {
        m_gitChangesPath = value;
        Q_EMIT gitChangesPathChanged();
        Q_EMIT presentationChanged();
    }
    // Called for an unchanged path too, which is harmless: the handler acts only when the path
    // went from none to some or back.
    gitChangesPathDidChange(old);
}

void WindowState::setSettingSelection(bool value) {
    if (m_isSettingSelection == value)
        return;
    m_isSettingSelection = value;
    Q_EMIT isSettingSelectionChanged();
}

// The signal goes out even when the change did nothing, as with a step on an empty list, and only
// after the change is complete, so slots see a finished history.
void WindowState::changeHistory(const std::function<void(WindowNavigationHistory&)>& change) {
    change(m_history);
    Q_EMIT historyChanged();
}

std::optional<PersistentIdentifier> WindowState::ownerOf(const PersistentIdentifier& id) const {
    return m_resolver ? m_resolver->owner(id) : std::nullopt;
}

std::optional<QString> WindowState::entityOf(const PersistentIdentifier& id) const {
    return m_resolver ? m_resolver->entityOf(id) : std::nullopt;
}

// MARK: selection

void WindowState::setSelection(const std::optional<ContentViewType>& content,
                               const std::optional<DetailViewType>& detail) {
    Z_TRACE();
    // An unchanged selection ends here, so it is neither saved nor recorded again.
    if (m_content == content && m_detail == detail)
        return;
    // The parts are assigned one after the other, so contentChanged goes out while the detail is
    // still the old one. The flag tells listeners that the pair is not complete yet.
    setSettingSelection(true);
    if (m_content != content)
        assignContent(content);
    if (m_detail != detail)
        assignDetail(detail);
    // Lowered before the selection is saved and recorded, so whoever hears historyChanged sees a
    // settled selection.
    setSettingSelection(false);
    selectionDidChange();
}

// Sets the second part after the first was assigned by itself. It does not save or record;
// detailDidChange() does that once both parts are right.
void WindowState::writeContent(const std::optional<ContentViewType>& value) {
    Z_TRACE();
    if (m_content == value)
        return;
    setSettingSelection(true);
    assignContent(value);
    setSettingSelection(false);
}

void WindowState::writeDetail(const std::optional<DetailViewType>& value) {
    Z_TRACE();
    if (m_detail == value)
        return;
    setSettingSelection(true);
    assignDetail(value);
    setSettingSelection(false);
}

// Keeps the current detail when it belongs under the given content, and otherwise falls back on
// what that content shows first. With a conversation of project Q open, choosing project P gives
// P's new-conversation page, while choosing the latest conversations keeps the conversation.
std::optional<DetailViewType>
WindowState::derivedDetail(const std::optional<ContentViewType>& content) const {
    Z_TRACE();
    if (!content)
        return std::nullopt;
    const std::optional<DetailViewType>& d = m_detail;
    switch (content->kind()) {
    case CKind::github:
        // An item whose owner is not found compares unequal to the content's identifier, so it is
        // dropped.
        if (d && d->is(DKind::githubPull) && ownerOf(d->id()) == content->id())
            return d;
        return std::nullopt;
    case CKind::linear:
        if (d && d->is(DKind::linearIssue) && ownerOf(d->id()) == content->id())
            return d;
        return std::nullopt;
    case CKind::project:
        if (d && d->is(DKind::conversation) && ownerOf(d->id()) == content->id())
            return d;
        if (d && d->is(DKind::newConversation) && d->id() == content->id())
            return d;
        // A project is the one content with a page to fall back on; the others leave the detail
        // empty.
        return DetailViewType::newConversation(content->id());
    case CKind::pinned:
        // Two absent integrations count as the same.
        if (d && (d->is(DKind::githubPull) || d->is(DKind::linearIssue)) &&
            ownerOf(d->id()) == ownerOf(content->id()))
            return d;
        return std::nullopt;
    case CKind::latestConversations:
        if (d && (d->is(DKind::conversation) || d->is(DKind::newConversation)))
            return d;
        return std::nullopt;
    }
    return std::nullopt;
}

// Finds the content that a detail belongs under. None means that the detail does not decide it,
// and setDetail() then leaves the content as it is.
std::optional<ContentViewType> WindowState::owningContent(const std::optional<DetailViewType>& detail) const {
    Z_TRACE();
    if (!detail)
        return std::nullopt;
    const bool showsLatest = m_content && m_content->is(CKind::latestConversations);
    switch (detail->kind()) {
    // A pull request or issue can be shown under its integration or under a pinned view of it, so
    // its owner alone does not settle the content.
    case DKind::githubPull:
    case DKind::linearIssue:
        return std::nullopt;
    case DKind::conversation: {
        // The list of latest conversations spans projects, so opening one from it must not jump to
        // its project.
        if (showsLatest)
            return ContentViewType::latestConversations();
        const auto project = ownerOf(detail->id());
        return project ? std::optional(ContentViewType::project(*project)) : std::nullopt;
    }
    case DKind::newConversation:
        return showsLatest ? ContentViewType::latestConversations() : ContentViewType::project(detail->id());
    }
    return std::nullopt;
}

void WindowState::selectionDidChange() {
    Z_TRACE();
    if (m_configStore)
        m_configStore->setLastSelection(WindowSelectionSnapshot(m_content, m_detail));
    // Recording a selection the history already has as current changes nothing, which is what lets
    // goBackInHistory() end up here without losing the forward list.
    changeHistory([&](WindowNavigationHistory& history) { history.record(m_content, m_detail); });
}

void WindowState::setContent(const std::optional<ContentViewType>& content) {
    Z_TRACE();
    // The detail is derived while m_detail still holds the old one, which is the candidate to
    // keep.
    setSelection(content, derivedDetail(content));
}

void WindowState::setDetail(const std::optional<DetailViewType>& detail) {
    Z_TRACE();
    const std::optional<ContentViewType> owner = owningContent(detail);
    setSelection(owner ? owner : m_content, detail);
}

void WindowState::contentDidChange(const std::optional<ContentViewType>& old) {
    Z_TRACE();
    // While the flag is up, setSelection() or writeContent() is at work and its caller completes
    // the other part.
    if (m_isSettingSelection || m_content == old)
        return;
    // writeDetail() raises the flag itself, so detailDidChange() does not answer by deriving the
    // content again.
    writeDetail(derivedDetail(m_content));
    selectionDidChange();
}

void WindowState::detailDidChange(const std::optional<DetailViewType>& old) {
    Z_TRACE();
    if (m_isSettingSelection || m_detail == old)
        return;
    if (const auto owner = owningContent(m_detail))
        writeContent(owner);
    selectionDidChange();
}

// Opening the panel takes the focus from the conversation input and closing it gives the focus
// back. Going from one path to another does neither.
void WindowState::gitChangesPathDidChange(const std::optional<QUrl>& old) {
    Z_TRACE();
    if (!old && m_gitChangesPath)
        Q_EMIT NotificationHub::instance().blurConversationInput();
    else if (old && !m_gitChangesPath)
        Q_EMIT NotificationHub::instance().focusConversationInput();
}

// MARK: opening

void WindowState::startNewConversation(const std::optional<PersistentIdentifier>& project) {
    Z_TRACE();
    std::optional<PersistentIdentifier> target = project;
    if (!target) {
        // Without a project given, only a project on show can supply one; under any other content
        // the call does nothing.
        if (!m_content || !m_content->is(CKind::project))
            return;
        target = m_content->id();
    }
    setDetail(DetailViewType::newConversation(*target));
}

void WindowState::switchToExistingConversation(const PersistentIdentifier& conversation) {
    Z_TRACE();
    setDetail(DetailViewType::conversation(conversation));
}

void WindowState::openProject(const PersistentIdentifier& project) {
    Z_TRACE();
    // This goes through setDetail(), so while the latest conversations are shown they stay as the
    // content and only the page beside them changes.
    startNewConversation(project);
}

void WindowState::openAllConversations() {
    Z_TRACE();
    setContent(ContentViewType::latestConversations());
}

void WindowState::openConversation(const PersistentIdentifier& id) {
    Z_TRACE();
    // Needed for the direct call to isArchived() below; entityOf() copes without a resolver by
    // itself.
    if (!m_resolver)
        return;
    if (entityOf(id) == QLatin1String(StoredEntities::conversation) && m_resolver->isArchived(id) == false)
        switchToExistingConversation(id);
}

void WindowState::openPinnedItem(const PersistentIdentifier& id) {
    Z_TRACE();
    const auto entity = entityOf(id);
    if (entity && ContentViewType::accepts(CKind::pinned, *entity))
        setContent(ContentViewType::pinned(id));
}

void WindowState::openIntegrationContent(const PersistentIdentifier& id) {
    Z_TRACE();
    const auto entity = entityOf(id);
    if (entity == QLatin1String(StoredEntities::githubIntegration))
        setContent(ContentViewType::github(id));
    else if (entity == QLatin1String(StoredEntities::linearIntegration))
        setContent(ContentViewType::linear(id));
}

void WindowState::openIntegrationDetail(const PersistentIdentifier& id) {
    Z_TRACE();
    const auto entity = entityOf(id);
    if (!entity)
        return;
    // Both parts are set by hand from this owner, because setDetail() would leave the content
    // unchanged for a pull request or issue.
    const auto integration = ownerOf(id);
    if (!integration)
        return;
    // The item's own integration replaces the content, also over a pinned view of it.
    if (*entity == QLatin1String(StoredEntities::linearIssue))
        setSelection(ContentViewType::linear(*integration), DetailViewType::linearIssue(id));
    else if (*entity == QLatin1String(StoredEntities::githubPullRequest))
        setSelection(ContentViewType::github(*integration), DetailViewType::githubPull(id));
}

// MARK: history

void WindowState::goBackInHistory() {
    Z_TRACE();
    std::optional<WindowNavigationHistory::Snapshot> target;
    // The step already makes the target current in the history, so the record() that follows from
    // setSelection() finds it equal and keeps the forward list. Setting the selection first would
    // record a new entry and clear that list.
    changeHistory([&](WindowNavigationHistory& history) { target = history.stepBack(); });
    if (target)
        setSelection(target->content, target->detail);
}

void WindowState::goForwardInHistory() {
    Z_TRACE();
    std::optional<WindowNavigationHistory::Snapshot> target;
    changeHistory([&](WindowNavigationHistory& history) { target = history.stepForward(); });
    if (target)
        setSelection(target->content, target->detail);
}

// MARK: git-changes panel

void WindowState::toggleGitChanges(const QUrl& path) {
    Z_TRACE();
    // The same path again closes the panel; a different one replaces it in place.
    if (m_gitChangesPath && *m_gitChangesPath == path)
        assignGitChangesPath(std::nullopt);
    else
        assignGitChangesPath(path);
}

void WindowState::dismissGitChanges() {
    Z_TRACE();
    assignGitChangesPath(std::nullopt);
}

// MARK: list navigation

QList<DetailViewType> WindowState::currentListItems() const {
    Z_TRACE();
    if (!m_resolver || !m_content)
        return {};
    return m_resolver->listItems(*m_content);
}

void WindowState::selectAdjacentListItem(int offset) {
    Z_TRACE();
    const QList<DetailViewType> items = currentListItems();
    const qsizetype n = items.size();
    // Also keeps the remainder below from dividing by zero.
    if (n == 0)
        return;
    const qsizetype index = m_detail ? items.indexOf(*m_detail) : -1;
    qsizetype target;
    if (index >= 0)
        target = index + offset;
    else
        target = offset >= 1 ? 0 : n - 1;
    // The remainder of a negative number is negative or zero in C++, so n is added before the
    // second one. With 3 items, index 0 and offset -1, the target -1 becomes (-1 + 3) % 3 = 2, the
    // last item.
    setDetail(items.at(((target % n) + n) % n));
}

// MARK: removals

void WindowState::conversationWasArchived(const PersistentIdentifier& conversation,
                                          const std::optional<PersistentIdentifier>& successor) {
    Z_TRACE();
    const DetailViewType archived = DetailViewType::conversation(conversation);
    if (m_detail == archived) {
        if (successor)
            switchToExistingConversation(*successor);
        else
            startNewConversation(ownerOf(conversation));
    }
    // The history is purged after the selection moved, because moving pushes the archived
    // conversation onto the back list. Purged earlier, it would be back there at once.
    changeHistory([&](WindowNavigationHistory& history) {
        history.forget(
            [&](const WindowNavigationHistory::Snapshot& entry) { return entry.detail == archived; });
    });
}

void WindowState::projectWasRemoved(const PersistentIdentifier& project) {
    Z_TRACE();
    // The conversations are asked of the resolver, so this has to run while it can still name
    // them. Without a resolver, only the project and its new-conversation page are matched.
    QSet<PersistentIdentifier> conversations;
    if (m_resolver)
        for (const PersistentIdentifier& id : m_resolver->conversationsOf(project))
            conversations.insert(id);
    const ContentViewType removedContent = ContentViewType::project(project);
    const DetailViewType removedPage = DetailViewType::newConversation(project);
    const auto detailMatches = [&](const std::optional<DetailViewType>& detail) {
        if (!detail)
            return false;
        return *detail == removedPage ||
               (detail->is(DKind::conversation) && conversations.contains(detail->id()));
    };

    // Both matches are worked out before setSelection() replaces the members they read. Each part
    // is cleared separately: with the latest conversations shown and a conversation of the removed
    // project open, the list stays and only the detail goes.
    const bool contentMatch = m_content == removedContent;
    const bool detailMatch = detailMatches(m_detail);
    if (contentMatch || detailMatch)
        setSelection(contentMatch ? std::nullopt : m_content, detailMatch ? std::nullopt : m_detail);

    // This follows the change of selection, which has just pushed the removed one onto the back
    // list. An entry goes when either of its parts matches.
    changeHistory([&](WindowNavigationHistory& history) {
        history.forget([&](const WindowNavigationHistory::Snapshot& entry) {
            return entry.content == removedContent || detailMatches(entry.detail);
        });
    });
}

void WindowState::forgetWhatIsGone() {
    Z_TRACE();
    // Without a resolver there is no telling what is gone, so nothing is dropped.
    if (!m_resolver)
        return;
    // Each identifier is asked once: a history holds the same ones many times.
    QHash<PersistentIdentifier, bool> held;
    // The table holds whether the object is still there, so the answer is its negation.
    const auto gone = [&](const PersistentIdentifier& id) {
        auto it = held.constFind(id);
        if (it == held.constEnd())
            it = held.insert(id, m_resolver->entityOf(id).has_value());
        return !it.value();
    };
    const auto contentGone = [&](const std::optional<ContentViewType>& content) {
        // latestConversations has no object behind it and so cannot be gone.
        return content && !content->is(ContentViewType::Kind::latestConversations) && gone(content->id());
    };
    const auto detailGone = [&](const std::optional<DetailViewType>& detail) {
        return detail && gone(detail->id());
    };

    const bool contentMatch = contentGone(m_content);
    const bool detailMatch = detailGone(m_detail);
    if (contentMatch || detailMatch)
        setSelection(contentMatch ? std::nullopt : m_content, detailMatch ? std::nullopt : m_detail);

    // Purged last, since clearing the selection has pushed the old one, with its missing object,
    // onto the back list.
    changeHistory([&](WindowNavigationHistory& history) {
        history.forget([&](const WindowNavigationHistory::Snapshot& entry) {
            return contentGone(entry.content) || detailGone(entry.detail);
        });
    });
}

// MARK: restore

void WindowState::restoreLastSelection() {
    Z_TRACE();
    if (!m_configStore || !m_resolver)
        return;
    const std::optional<WindowSelectionSnapshot> saved = m_configStore->lastSelection();
    if (!saved) {
        restoreLastConversationFromLegacyKey();
        return;
    }
    // Each part resolves separately, which gives four outcomes. With neither left, the saved
    // selection is cleared; with only a detail, its owner becomes the content; with only a
    // content, a detail is derived, so a project whose conversation was archived opens on its
    // new-conversation page.
    const auto [content, detail] = saved->resolve(*m_resolver);
    if (!content && !detail)
        m_configStore->setLastSelection(std::nullopt);
    else if (!content)
        setSelection(owningContent(detail), detail);
    else if (!detail)
        setSelection(content, derivedDetail(content));
    else
        setSelection(content, detail);
}

void WindowState::restoreLastConversationFromLegacyKey() {
    Z_TRACE();
    if (!m_configStore || !m_resolver)
        return;
    const std::optional<PersistentIdentifier> id = m_configStore->lastOpenConversationID();
    if (!id)
        return;
    // Removed before the look-up: the older form is used at most once.
    m_configStore->setLastOpenConversationID(std::nullopt);
    // Switching saves the selection in the newer form, so the next restore finds a snapshot and
    // does not come here.
    if (entityOf(*id) == QLatin1String(StoredEntities::conversation) && m_resolver->isArchived(*id) == false)
        switchToExistingConversation(*id);
}
