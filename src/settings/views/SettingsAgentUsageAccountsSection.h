#pragma once

// "Accounts" of a usage-limits page: every tracked usage account in the one
// shared order, each shown on or hidden from this card, renamed, removed or
// dragged onto another row to move it. Showing, hiding and renaming save the
// main context; removing and reordering run on their own store actors, and
// the rows follow the store.

#include "settings/views/SettingsSection.h"
#include "support/PersistentIdentifier.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class AgentUsageWidget;
class AgentUsageWidgetAccount;
class Persistence;
class QDialog;
class QMessageBox;

class SettingsAgentUsageAccountsSection : public SettingsSection {
    Q_OBJECT
public:
    SettingsAgentUsageAccountsSection(std::shared_ptr<Persistence> container, PersistentIdentifier widget,
                                      QWidget* parent = nullptr);

    // Labels, the workspace only while `accounts` hold another account of the
    // same agent, plan, and the kind of sign-in, joined with " · ".
    static QString subtitle(const AgentUsageWidgetAccount& account,
                            const std::vector<AgentUsageWidgetAccount*>& accounts);

    // Links the account to this card or unlinks it; saves only a change.
    // True when it saved.
    bool setSelected(bool selected, const PersistentIdentifier& account);
    // Blank clears the name.
    void setName(const std::optional<QString>& name, const PersistentIdentifier& account);
    // Starts the removal and returns at once.
    void remove(const PersistentIdentifier& account);
    // Moves the account whose identifier was dropped to the place of
    // `target`; true when a reorder was started.
    bool move(const std::optional<QString>& dropped, const QString& target);

    // Opens the rename dialog of the account (its field starts empty when the
    // account has no name of its own).
    QDialog* startRename(const PersistentIdentifier& account);
    QMessageBox* confirmRemoval(const PersistentIdentifier& account);

private:
    void scheduleRebuild();
    void rebuild();
    AgentUsageWidget* widget() const;
    AgentUsageWidgetAccount* account(const PersistentIdentifier& id) const;

    std::shared_ptr<Persistence> m_container;
    PersistentIdentifier m_widget;
    // The accounts' identifiers as the rows show them.
    QStringList m_identifiers;
    bool m_rebuildPending = false;
};
