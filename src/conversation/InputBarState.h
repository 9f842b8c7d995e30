#pragma once

// What the input bar of a conversation page (or of a project's
// new-conversation page) holds and does: the chosen agent, model and effort,
// the prompt being written, whether the conversation runs, and the send
// pipeline that hands the prompt to the run store, creating and selecting
// the conversation first on a new-conversation page.
//
// Choices are kept as persistent identifiers and read through the window's
// view context, so a refreshed object never leaves a dangling choice. A
// prompt the run store refuses, or whose conversation could not be created,
// comes back into the editor with a short error caption, as does one whose
// run failed before the prompt was stored (the run store hands it back).
//
//   InputBarState bar(services, InputBarState::forConversation(id));
//   bar.setMessage("hello"); bar.sendMessage();

#include "support/PersistentIdentifier.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class Agent;
class AgentModel;
class AgentRunnerStore;
class Conversation;
class ModelContext;
class Persistence;
class Project;
class WindowState;

class InputBarState : public QObject {
    Q_OBJECT
public:
    // The app-wide and window-wide objects the bar works with.
    struct Services {
        std::shared_ptr<Persistence> persistence; // its main context is the view context
        QPointer<AgentRunnerStore> runnerStore;
        QPointer<WindowState> windowState;
    };
    // What the bar sends into: a conversation, or a project's first conversation.
    struct Target {
        std::optional<PersistentIdentifier> conversation;
        PersistentIdentifier project;
    };
    static Target forConversation(const PersistentIdentifier& conversation) { return {conversation, {}}; }
    static Target forProject(const PersistentIdentifier& project) { return {std::nullopt, project}; }

    // Takes the starting choice from the conversation, or from the project's
    // most recent conversation.
    InputBarState(Services services, Target target, QObject* parent = nullptr);

    const std::optional<PersistentIdentifier>& conversationID() const { return m_conversation; }
    const PersistentIdentifier& projectID() const { return m_project; }
    Agent* agent() const;
    AgentModel* model() const;
    const std::optional<QString>& effort() const { return m_effort; }
    const QString& message() const { return m_message; }
    // Why the last prompt came back; empty when there is nothing to say.
    const QString& errorText() const { return m_errorText; }
    ModelContext& viewContext() const;

    // A new agent resets the model to its first enabled one, a new model the
    // effort to its default. Setting the current value changes nothing.
    void setAgent(Agent* agent);
    void setModel(AgentModel* model);
    void setEffort(const std::optional<QString>& effort);
    void setMessage(const QString& message);

    bool isRunning() const;
    bool canSend() const;
    std::optional<QDateTime> latestUserMessageDate() const;

    static AgentModel* resolveModel(AgentModel* model, Agent* agent);
    static std::optional<QString> resolveEffort(const std::optional<QString>& effort, AgentModel* model);

    void sendOrStop();
    void sendMessage();
    void stopConversation();
    // A store call made for the bar failed: its text shows in the bar's caption.
    void reportStoreFailure(const QString& text) const;

Q_SIGNALS:
    // The choice, the running state or the stored objects behind them changed.
    void changed();
    void messageChanged(const QString& message);
    void errorTextChanged(const QString& text);

private:
    struct Prepared;
    void chooseStart();
    void send();
    template <typename T> T* find(const std::optional<PersistentIdentifier>& id) const;
    Conversation* conversation() const;
    // Hands the request to the run store; false when it refused.
    static bool run(AgentRunnerStore& store, Conversation& conversation, const Prepared& prepared);
    void giveBack(const QString& prompt, const QString& why);
    void takeReturnedPrompt();
    void setErrorText(const QString& text);
    QCoro::Task<> createAndSend(Prepared prepared);
    static QCoro::Task<> saveLastPromptSettings(std::shared_ptr<Persistence> persistence,
                                                PersistentIdentifier conversation,
                                                std::optional<PersistentIdentifier> model,
                                                std::optional<QString> effort, bool logFailure);

    Services m_services;
    std::optional<PersistentIdentifier> m_conversation;
    PersistentIdentifier m_project;
    std::optional<PersistentIdentifier> m_agent;
    std::optional<PersistentIdentifier> m_model;
    std::optional<QString> m_effort;
    QString m_message;
    QString m_errorText;
    bool m_askedToPick = false; // the error text asks for an agent or a model
};
