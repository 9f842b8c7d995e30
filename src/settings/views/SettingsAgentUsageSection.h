#pragma once

// The "Usage" section of an agent's page: the plan usage tracked for the
// agent's kind, read from its first enabled usage account (by order, then
// the oldest): plan, account, one row per lane with its share, bar and reset
// time, extra usage, and the last failure in red; a footer that says where
// the figures come from or when they were fetched. Opening the section
// refreshes the account when it is due; the header's button refreshes it at
// once. It follows the store, so what the refresher stores shows at once.

#include "model/AgentType.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <memory>

class AgentUsageWidgetAccount;
class ErrorCaption;
class Persistence;
class QLabel;
class QProgressBar;
class QToolButton;
class QVBoxLayout;
class SettingsSection;
class ViewTask;

class SettingsAgentUsageSection : public QWidget {
    Q_OBJECT
public:
    SettingsAgentUsageSection(std::shared_ptr<Persistence> container, AgentType agentType,
                              QWidget* parent = nullptr);

    AgentType agentType() const { return m_agentType; }
    bool isRefreshing() const { return m_isRefreshing; }
    // The account shown; none when no enabled one is of the kind.
    AgentUsageWidgetAccount* shownAccount() const;
    QString footerText() const { return m_footerText; }

    // Refreshes the shown account: when it is due, or at once when forced.
    QCoro::Task<> refresh(bool force);

private:
    void rebuild();
    void setRefreshing(bool refreshing);

    std::shared_ptr<Persistence> m_container;
    AgentType m_agentType;
    bool m_isRefreshing = false;
    QString m_footerText;
    SettingsSection* m_section = nullptr;
    QWidget* m_content = nullptr;
    QProgressBar* m_spinner = nullptr;
    QToolButton* m_refresh = nullptr;
    ViewTask* m_task = nullptr;
};
