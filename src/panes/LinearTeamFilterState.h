#pragma once

// The rules of the team filter sheet: the account's stored teams narrowed by
// the search text, the team highlighted in the sheet, the team sync that
// runs when the sheet opens, and what stands over an empty list.
//
// Teams are handed around as LinearTeamChoice values (identifier, key,
// name), so a choice outlives the store objects it was read from.

#include "support/CancelToken.h"
#include "support/PersistentIdentifier.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>
#include <optional>
#include <vector>

class LinearTeam;
class ModelContext;
class Persistence;

struct LinearTeamChoice {
    PersistentIdentifier id;
    QString key;
    QString name;

    static LinearTeamChoice of(const LinearTeam& team);
    friend bool operator==(const LinearTeamChoice&, const LinearTeamChoice&) = default;
};

class LinearTeamFilterState : public QObject {
    Q_OBJECT
public:
    // What stands over the list when it shows no team.
    enum class Placeholder {
        none,      // teams are shown
        noResults, // the search matches none
        loading,   // the first sync is running
        failure,   // the sync failed and nothing is stored: loadError()
        noTeams,   // the sync succeeded and the workspace has none
    };

    LinearTeamFilterState(std::shared_ptr<Persistence> container, PersistentIdentifier integration,
                          std::optional<LinearTeamChoice> selection, QObject* parent = nullptr);

    const std::optional<LinearTeamChoice>& selection() const { return m_selection; }
    void setSelection(const std::optional<LinearTeamChoice>& selection) { m_selection = selection; }
    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    const std::optional<QString>& loadError() const { return m_loadError; }

    // The teams that match the search text, by name; empty when the store
    // cannot be read.
    std::vector<LinearTeam*> shownTeams(ModelContext& context) const;
    // Name or key contains the text as typed, letter case aside; an empty text matches every team.
    static bool matches(const QString& name, const QString& key, const QString& searchText);
    Placeholder placeholder(bool anyTeamShown) const;

    // Syncs the workspace's teams; a failure is kept only while no team is
    // stored. Nothing changes when `token` was cancelled meanwhile.
    QCoro::Task<> refresh(CancelToken token = {});

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<Persistence> m_container;
    PersistentIdentifier m_integration;
    std::optional<LinearTeamChoice> m_selection;
    QString m_searchText;
    std::optional<QString> m_loadError;
    bool m_synced = false;
};
