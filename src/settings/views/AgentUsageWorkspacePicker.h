#pragma once

// The choice among the workspaces one sign-in reads: a row per workspace in
// the provider's order, nothing ticked at first, and Add (disabled while
// nothing is ticked) handing on the ticked ones in the provider's order.

#include "usage/AgentUsageAccountIdentity.h"

#include <QList>
#include <QSet>
#include <QWidget>

#include <functional>

class AgentUsageWorkspaceRow;
class QPushButton;

class AgentUsageWorkspacePicker : public QWidget {
    Q_OBJECT
public:
    using Add = std::function<void(QList<AgentUsageAccountIdentity>)>;

    AgentUsageWorkspacePicker(QList<AgentUsageAccountIdentity> seats, Add add, QWidget* parent = nullptr);

    // The label, else the workspace identifier, else "Workspace".
    static QString title(const AgentUsageAccountIdentity& seat);
    // The e-mail, else empty.
    static QString subtitle(const AgentUsageAccountIdentity& seat);

    QList<AgentUsageWorkspaceRow*> rows() const { return m_rows; }
    // Ticks or unticks one seat by its account key.
    void toggle(const QString& accountKey);
    QList<AgentUsageAccountIdentity> chosen() const;

private:
    void update();

    QList<AgentUsageAccountIdentity> m_seats;
    Add m_add;
    QSet<QString> m_selected;
    QList<AgentUsageWorkspaceRow*> m_rows;
    QPushButton* m_addButton = nullptr;
};
