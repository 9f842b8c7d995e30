#pragma once

// What a Linear issue list shows and when it syncs: the rules of the list
// section that both the Linear pane and a pinned Linear view show.
//
// The list is the account's stored issues (one team's, when a team key is
// set), read from the main context and put in the sort order. The section
// runs refresh() while it is shown, keyed by the team key (a ViewTask), so
// a new sort order or team name syncs nothing. A cancelled refresh leaves
// the status alone: the refresh that replaced it sets it.
//
//   LinearIssuesSectionState state(container, account);
//   state.setTeam(QStringLiteral("ENG"), QStringLiteral("Engineering"));
//   co_await state.refresh(token);          // the first page of the account's issues
//   for (LinearIssue* issue : state.issues(container->mainContext())) …

#include "model/LinearIssuesSortOrder.h"
#include "support/CancelToken.h"
#include "support/PersistentIdentifier.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class LinearIssue;
class ModelContext;
class Persistence;

class LinearIssuesSectionState : public QObject {
    Q_OBJECT
public:
    struct Status {
        enum class Kind { failure, loading, ready };
        Kind kind = Kind::loading;
        // failure: why; ready: what the last sync left out, if anything
        QString message;
        static Status failure(const QString& message) { return {Kind::failure, message}; }
        friend bool operator==(const Status&, const Status&) = default;
    };

    LinearIssuesSectionState(std::shared_ptr<Persistence> container, PersistentIdentifier integration,
                             QObject* parent = nullptr);

    const PersistentIdentifier& integration() const { return m_integration; }
    const std::optional<QString>& teamKey() const { return m_teamKey; }
    const std::optional<QString>& teamName() const { return m_teamName; }
    LinearIssuesSortOrder sortOrder() const { return m_sortOrder; }
    const Status& status() const { return m_status; }

    void setTeam(const std::optional<QString>& key, const std::optional<QString>& name);
    void setSortOrder(LinearIssuesSortOrder order);
    // Syncs the first page of the account's assigned issues and sets the
    // status from the outcome, unless `token` was cancelled meanwhile.
    QCoro::Task<> refresh(CancelToken token);

    // What a sync that left out these issues' descriptions says; empty for none.
    static QString leftOutText(const QStringList& identifiers);

    // "Assigned to me in: <team>", or "Assigned to me" without a team key.
    QString caption() const;
    // The listed issues in display order; empty when the store cannot be read.
    std::vector<LinearIssue*> issues(ModelContext& context) const;

    // The symbol of a state type text ("started" gives "circle.lefthalf.filled").
    static QString stateSymbol(const QString& stateTypeRaw);

Q_SIGNALS:
    void statusChanged();
    // The team key, team name or sort order changed: the list is read again.
    void listChanged();

private:
    std::shared_ptr<Persistence> m_container;
    PersistentIdentifier m_integration;
    std::optional<QString> m_teamKey;
    std::optional<QString> m_teamName;
    LinearIssuesSortOrder m_sortOrder = LinearIssuesSortOrder::lastUpdated;
    Status m_status;
};
