#pragma once

// The "Models" section of an agent's page (and of a provider's page, which
// lists only that provider's models): one switch per model, "Loading…" or "No
// models discovered yet." while there are none, Refresh through the agent
// store actor with its failure in red under the list, and, where asked, the
// button that adds a custom model. A switch saves at once; a failed save
// puts it back.

#include "support/PersistentIdentifier.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AgentModel;
class ErrorCaption;
class Persistence;
class QLabel;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

class AgentModelsSection : public QWidget {
    Q_OBJECT
public:
    using Filter = std::function<bool(const AgentModel&)>;
    AgentModelsSection(std::shared_ptr<Persistence> container, PersistentIdentifier agentID, Filter filter,
                       bool canAddCustom, QWidget* parent = nullptr);

    // The models listed, by order.
    std::vector<AgentModel*> listedModels() const;
    bool isRefreshing() const { return m_isRefreshing; }
    std::optional<QString> refreshError() const { return m_refreshError; }
    // Refreshes the agent's models; one at a time.
    QCoro::Task<> refreshNow();
    // Removes a custom model through the store actor; a failure is logged.
    QCoro::Task<> deleteCustomModel(QString slug);

Q_SIGNALS:
    void addCustomModelRequested();

private:
    void scheduleRebuild();
    void rebuild();
    void setEnabled(const QString& slug, bool enabled);

    std::shared_ptr<Persistence> m_container;
    PersistentIdentifier m_agentID;
    Filter m_filter;
    bool m_isRefreshing = false;
    std::optional<QString> m_refreshError;
    QToolButton* m_refresh = nullptr;
    QProgressBar* m_spinner = nullptr;
    QVBoxLayout* m_rows = nullptr;
    ErrorCaption* m_error = nullptr;
    bool m_rebuildPending = false;
};
