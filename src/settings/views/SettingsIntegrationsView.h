#pragma once

// The integrations pane: a page stack whose root lists the configured
// accounts (GitHub accounts and Linear workspaces, oldest first, followed
// live from the store) and the kinds that can be added; a row opens its
// account's page over the list, a kind opens its add sheet.

#include "model/IntegrationType.h"
#include "support/PersistentIdentifier.h"

#include <QWidget>

#include <memory>

class Integration;
class Persistence;
class QVBoxLayout;
class SettingsPageStack;

class SettingsIntegrationsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsIntegrationsView(std::shared_ptr<Persistence> container, QWidget* parent = nullptr);

    SettingsPageStack* stack() const { return m_stack; }
    // Shows the page of the account `id` names over the pane.
    void openIntegration(const PersistentIdentifier& id);
    // The account's page, or a line saying why there is none.
    QWidget* detailView(const PersistentIdentifier& id);
    // Opens the add sheet of `kind`.
    void openAdd(IntegrationType kind);

    // The row's subtitle: "GitHub · <host>", "Linear · <e-mail>", else the kind.
    static QString subtitle(const Integration& integration);

private:
    void scheduleRebuild();
    void rebuild();

    std::shared_ptr<Persistence> m_container;
    SettingsPageStack* m_stack = nullptr;
    QVBoxLayout* m_rows = nullptr;
    bool m_rebuildPending = false;
};
