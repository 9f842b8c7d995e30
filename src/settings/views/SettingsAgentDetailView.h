#pragma once

// The page of one agent: Enabled; the executable's path (committed when the
// edit ends or a file is picked, refused when another agent has it) or, for
// the built-in agent, its providers; the models; and the agent's removal,
// confirmed first. Everything shown is read live from the store. A path
// that names no executable file says so under the field.

#include "support/PersistentIdentifier.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <memory>

class Agent;
class AgentModelsSection;
class ErrorCaption;
class Persistence;
class QCheckBox;
class QLineEdit;
class QPushButton;

class SettingsAgentDetailView : public QWidget {
    Q_OBJECT
public:
    SettingsAgentDetailView(std::shared_ptr<Persistence> container, PersistentIdentifier agentID,
                            QWidget* parent = nullptr);

    // The agent's display name.
    QString title() const { return m_title; }
    // The agent, none once it is gone.
    Agent* agent() const;
    AgentModelsSection* models() const { return m_models; }

    // Stores the trimmed draft as the path when it differs.
    void commitPath();
    // Shows under the field what keeps the stored path from starting, if anything.
    QCoro::Task<> checkPath();
    // Lets the user pick the executable, then commits it.
    void browseForBinary();
    // Refreshes the models when the agent has none and its path allows.
    void triggerRefreshIfPossible();
    // Asks for confirmation, then removes the agent.
    void confirmRemoval();
    // Deletes the agent with its models and leaves the page; a failed save
    // keeps the page, with the error under the button.
    void removeAgent();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void agentChanged();
    void openAddCustomModel();

    std::shared_ptr<Persistence> m_container;
    PersistentIdentifier m_agentID;
    QString m_title;
    QString m_lastPath;
    QCheckBox* m_enabled = nullptr;
    QLineEdit* m_path = nullptr;
    ErrorCaption* m_pathError = nullptr;
    AgentModelsSection* m_models = nullptr;
    QPushButton* m_remove = nullptr;
    ErrorCaption* m_removeError = nullptr;
};
