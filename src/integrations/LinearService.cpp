/*
 * Runs one fetch from Linear and then one write to the store, for a page of issues or for the team
 * list. The public methods are plain functions that hand copies of the container and session to
 * free coroutines, so a sync in flight never refers to the service object. Each coroutine makes
 * its own client and store actor, and an exception from either step ends it and reaches whoever
 * awaits the task.
 */
#include "integrations/LinearService.h"

#include "model/LinearIssueModelActor.h"
#include "model/LinearTeamModelActor.h"
#include "support/Log.h"

namespace {

QCoro::Task<LinearService::IssueSync> syncIssues(std::shared_ptr<Persistence> container,
                                                 LinearClient::Session session, QString workspace,
                                                 QString userEmail, std::optional<QString> after,
                                                 PersistentIdentifier integrationID) {
    const LinearClient client(std::move(workspace), std::move(userEmail), std::move(session));
    auto fetching = client.assignedIssues(after);
    LinearClient::IssuePage page = co_await std::move(fetching);
    LinearIssueModelActor issues(std::move(container));
    // The last argument marks a first page: no cursor gives true and the page replaces the cached
    // issues, any cursor gives false and the page is added to them.
    auto storing = issues.store(std::move(page.issues), std::move(integrationID), !after.has_value());
    LinearService::IssueSync result;
    result.descriptionsLeftOut = std::move(page.descriptionsLeftOut);
    // The result is handed over only after the write has finished, so a caller that sees a next
    // cursor knows this page is stored.
    result.newTitles = co_await std::move(storing);
    result.nextCursor = std::move(page.nextCursor);
    co_return result;
}

QCoro::Task<> syncTeamList(std::shared_ptr<Persistence> container, LinearClient::Session session,
                           QString workspace, QString userEmail, PersistentIdentifier integrationID) {
    const LinearClient client(std::move(workspace), std::move(userEmail), std::move(session));
    auto fetching = client.teams();
    QList<LinearTeamPayload> teams = co_await std::move(fetching);
    // Made only once the teams have arrived, so a fetch that throws never gets as far as the
    // store.
    LinearTeamModelActor store(std::move(container));
    auto storing = store.sync(std::move(teams), std::move(integrationID));
    co_await std::move(storing);
}

} // namespace

LinearService::LinearService(std::shared_ptr<Persistence> container, LinearClient::Session session)
    : m_container(std::move(container)), m_session(std::move(session)) {
    Z_TRACE();
}

QCoro::Task<LinearService::IssueSync>
LinearService::syncAssignedIssues(QString workspace, QString userEmail, std::optional<QString> after,
                                  PersistentIdentifier integrationID) const {
    Z_TRACE();
    return syncIssues(m_container, m_session, std::move(workspace), std::move(userEmail), std::move(after),
                      std::move(integrationID));
}

QCoro::Task<> LinearService::syncTeams(QString workspace, QString userEmail,
                                       PersistentIdentifier integrationID) const {
    Z_TRACE();
    return syncTeamList(m_container, m_session, std::move(workspace), std::move(userEmail),
                        std::move(integrationID));
}
