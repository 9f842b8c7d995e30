#pragma once

// What a Linear issue list shows and when it syncs: the rules of the list
// section that both the Linear pane and a pinned Linear view show.
//
// The list is the account's stored issues (one team's, when a team key is
// set), read from the main context and put in the sort order. While the
// section is shown, a refresh syncs the first page of the account's assigned
// issues; it runs again when the team key changes, never for a new sort
// order or team name. A refresh that is superseded (hidden section, new
// key) leaves the status alone: the refresh that replaced it sets it.
//
//   LinearIssuesSectionState state(container, account);
//   state.setTeam(QStringLiteral("ENG"), QStringLiteral("Engineering"));
//   state.setActive(true);                 // on show: one sync
//   for (LinearIssue* issue : state.issues(container->mainContext())) …

#include "model/LinearIssuesSortOrder.h"
#include "support/PersistentIdentifier.h"

#include <QCoro/QCoroTask>
#include <QObject>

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
        QString message; // failure only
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

    // A new key restarts the refresh of a shown section; a new name only
    // changes the caption.
    void setTeam(const std::optional<QString>& key, const std::optional<QString>& name);
    void setSortOrder(LinearIssuesSortOrder order);
    // Shown: the refresh starts (once per showing). Hidden: it is cancelled.
    void setActive(bool active);
    bool isActive() const { return m_active; }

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
    void startRefresh();
    QCoro::Task<> refresh(quint64 generation);

    std::shared_ptr<Persistence> m_container;
    PersistentIdentifier m_integration;
    std::optional<QString> m_teamKey;
    std::optional<QString> m_teamName;
    LinearIssuesSortOrder m_sortOrder = LinearIssuesSortOrder::lastUpdated;
    Status m_status;
    bool m_active = false;
    quint64 m_generation = 0;
};
