/*
 * Narrows the stored teams by the search text, syncs them, and decides which placeholder stands
 * over an empty list. shownTeams() reads the store anew on each call, while placeholder() works
 * from the search text and from the two results refresh() leaves behind: the load error and the
 * synced flag. A change of the search text or a finished refresh sends changed(), upon which both
 * can be asked again.
 */
#include "panes/LinearTeamFilterState.h"

#include "integrations/LinearService.h"
#include "model/Integration.h"
#include "model/Persistence.h"
#include "panes/LinearAccountKeys.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QPointer>

#include <exception>

LinearTeamChoice LinearTeamChoice::of(const LinearTeam& team) {
    return {team.id(), team.key(), team.name()};
}

LinearTeamFilterState::LinearTeamFilterState(std::shared_ptr<Persistence> container,
                                             PersistentIdentifier integration,
                                             std::optional<LinearTeamChoice> selection, QObject* parent)
    : QObject(parent), m_container(std::move(container)), m_integration(std::move(integration)),
      m_selection(std::move(selection)) {}

void LinearTeamFilterState::setSearchText(const QString& text) {
    if (text == m_searchText)
        return;
    m_searchText = text;
    Q_EMIT changed();
}

bool LinearTeamFilterState::matches(const QString& name, const QString& key, const QString& searchText) {
    return searchText.isEmpty() || name.contains(searchText, Qt::CaseInsensitive) ||
           key.contains(searchText, Qt::CaseInsensitive);
}

std::vector<LinearTeam*> LinearTeamFilterState::shownTeams(ModelContext& context) const {
    std::vector<LinearTeam*> shown;
    try {
        for (LinearTeam* team : LinearTeam::listed(context, m_integration))
            if (matches(team->name(), team->key(), m_searchText))
                shown.push_back(team);
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("linear teams fetch failed: ") + ErrorText::describe(error));
        // Teams gathered before the exception are dropped, so a failed read does not pass for a
        // short list.
        shown.clear();
    }
    return shown;
}

LinearTeamFilterState::Placeholder LinearTeamFilterState::placeholder(bool anyTeamShown) const {
    if (anyTeamShown)
        return Placeholder::none;
    // The order of these tests matters: a search text hides a load error, and a load error
    // outranks an earlier successful sync.
    if (!m_searchText.isEmpty())
        return Placeholder::noResults;
    if (m_loadError)
        return Placeholder::failure;
    return m_synced ? Placeholder::noTeams : Placeholder::loading;
}

QCoro::Task<> LinearTeamFilterState::refresh(CancelToken token) {
    Z_TRACE();
    QPointer self(this);
    std::shared_ptr<Persistence> container = m_container;
    // Copied into the coroutine, so it stays valid across the wait even if this object goes.
    const PersistentIdentifier integration = m_integration;
    const std::optional<LinearAccountKeys> account =
        LinearAccountKeys::read(container->mainContext(), integration);
    if (!account)
        co_return;
    std::exception_ptr failure;
    try {
        LinearService service(container);
        auto syncing = service.syncTeams(account->workspace, account->userEmail, integration);
        co_await std::move(syncing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || token.isCancelled())
        co_return;
    std::optional<QString> error;
    if (failure) {
        // If this read fails as well, the flag stays false and the sync's error is shown.
        bool anyStored = false;
        try {
            anyStored = !LinearTeam::listed(container->mainContext(), integration).empty();
        } catch (const std::exception&) {
        }
        if (!anyStored)
            error = ErrorText::describe(failure);
    } else {
        // Nothing sets this back, so a later failure does not return the sheet to loading.
        self->m_synced = true;
    }
    // A success, or a failure while teams are stored, also clears the error of an earlier refresh.
    self->m_loadError = error;
    // Sent even when neither result changed, unlike in setSearchText().
    Q_EMIT self->changed();
}
