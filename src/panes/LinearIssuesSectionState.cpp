/*
 * Keeps the team, sort order and sync status of a Linear issue list and tells its listeners when
 * one of them really changes. The issues themselves are not kept: issues() reads them from the
 * store on each call, using the current team key and order. refresh() runs a sync through
 * LinearService and turns its outcome into a status, and it reports through statusChanged(), apart
 * from the listChanged() of the two setters.
 */
#include "panes/LinearIssuesSectionState.h"

#include "integrations/LinearIssueStateType.h"
#include "integrations/LinearService.h"
#include "model/Integration.h"
#include "model/Persistence.h"
#include "panes/LinearAccountKeys.h"
#include "support/ErrorText.h"
#include "support/Http.h"
#include "support/Log.h"

#include <QPointer>

#include <exception>

LinearIssuesSectionState::LinearIssuesSectionState(std::shared_ptr<Persistence> container,
                                                   PersistentIdentifier integration, QObject* parent)
    : QObject(parent), m_container(std::move(container)), m_integration(std::move(integration)) {}

void LinearIssuesSectionState::setTeam(const std::optional<QString>& key,
                                       const std::optional<QString>& name) {
    // Name and key are both compared, so a renamed team still updates the caption although its key
    // is the same.
    if (key == m_teamKey && name == m_teamName)
        return;
    m_teamKey = key;
    m_teamName = name;
    Q_EMIT listChanged();
}

void LinearIssuesSectionState::setSortOrder(LinearIssuesSortOrder order) {
    if (order == m_sortOrder)
        return;
    m_sortOrder = order;
    Q_EMIT listChanged();
}

QString LinearIssuesSectionState::leftOutText(const QStringList& identifiers) {
    if (identifiers.isEmpty())
        return {};
    // Whole division: a limit that is not a full number of megabytes is shown rounded down.
    const QString limit = QString::number(Http::maximumAnswerBytes / (1024 * 1024));
    if (identifiers.size() == 1)
        return QStringLiteral(
                   "The description of %1 is larger than %2 MB, so it was left out: open the issue "
                   "in Linear to read it.")
            .arg(identifiers.constFirst(), limit);
    // The two-argument arg() fills both places in one pass, so a percent sign inside an identifier
    // is not taken for a placeholder.
    return QStringLiteral(
               "The descriptions of %1 are each larger than %2 MB, so they were left out: open the "
               "issues in Linear to read them.")
        .arg(identifiers.join(QStringLiteral(", ")), limit);
}

QString LinearIssuesSectionState::caption() const {
    if (!m_teamKey)
        return QStringLiteral("Assigned to me");
    // Without a name the key stands in for it.
    return QStringLiteral("Assigned to me in: ") + m_teamName.value_or(*m_teamKey);
}

std::vector<LinearIssue*> LinearIssuesSectionState::issues(ModelContext& context) const {
    try {
        return LinearIssuesSortOrders::sorted(m_sortOrder,
                                              LinearIssue::listed(context, m_integration, m_teamKey));
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("linear issues fetch failed: ") + ErrorText::describe(error));
        return {};
    }
}

QString LinearIssuesSectionState::stateSymbol(const QString& stateTypeRaw) {
    const std::optional<LinearIssueStateType> type = LinearIssueStateTypes::fromRaw(stateTypeRaw);
    // A type text that is not known gets the same symbol as an unstarted issue.
    if (!type)
        return QStringLiteral("circle");
    switch (*type) {
    case LinearIssueStateType::triage:
        return QStringLiteral("questionmark.circle");
    case LinearIssueStateType::backlog:
        return QStringLiteral("circle.dotted");
    case LinearIssueStateType::unstarted:
        return QStringLiteral("circle");
    case LinearIssueStateType::started:
        return QStringLiteral("circle.lefthalf.filled");
    case LinearIssueStateType::completed:
        return QStringLiteral("checkmark.circle.fill");
    case LinearIssueStateType::canceled:
        return QStringLiteral("xmark.circle");
    case LinearIssueStateType::duplicate:
        return QStringLiteral("square.on.square.dashed");
    }
    return QStringLiteral("circle");
}

QCoro::Task<> LinearIssuesSectionState::refresh(CancelToken token) {
    Z_TRACE();
    // This object may be destroyed while the sync is awaited; the pointer then turns null.
    QPointer self(this);
    // The coroutine holds its own share of the store, so the store outlives this object if need
    // be.
    std::shared_ptr<Persistence> container = m_container;
    const std::optional<LinearAccountKeys> account =
        LinearAccountKeys::read(container->mainContext(), m_integration);
    if (!account)
        co_return; // the account is gone; its pane goes with it
    // The exception is kept rather than reported in the handler, so that the check for
    // cancellation comes first and a cancelled sync's error never reaches the status.
    std::exception_ptr failure;
    QStringList leftOut;
    try {
        LinearService service(container);
        auto syncing =
            service.syncAssignedIssues(account->workspace, account->userEmail, std::nullopt, m_integration);
        leftOut = (co_await std::move(syncing)).descriptionsLeftOut;
    } catch (...) {
        failure = std::current_exception();
    }
    // The null test has to come before any use of a member after the wait.
    if (!self || token.isCancelled())
        co_return;
    // A failure shows also while stored issues stand in for the list: they
    // may be out of date, and the user should know that and why.
    const Status next = failure ? Status::failure(ErrorText::describe(failure))
                                : Status{Status::Kind::ready, leftOutText(leftOut)};
    // An unchanged outcome sends no signal. Nothing here goes back to loading, so a repeated
    // refresh leaves the earlier status standing until it ends.
    if (next != self->m_status) {
        self->m_status = next;
        Q_EMIT self->statusChanged();
    }
}
