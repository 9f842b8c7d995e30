#pragma once

// What every agent back end offers the run store. Each implementation serves
// its operations one at a time; the run store never sends twice at once for
// one conversation.

#include "runners/AgentRunRequest.h"

#include <QObject>

#include <QCoro/QCoroTask>

class AgentRunner : public QObject {
public:
    ~AgentRunner() override = default;

    // Runs one prompt turn: stores the prompt and the agent's output as the
    // conversation's transcript, and completes when the agent's turn is over.
    // Throws (an AgentRunnerError where one applies) when the run failed; the
    // error's description is shown to the user.
    virtual QCoro::Task<> send(AgentRunRequest request) = 0;

    // Ends the conversation's running turn, if this runner has one. Never
    // throws; does not wait for the stopped send to complete.
    virtual QCoro::Task<> cancel(PersistentIdentifier conversationId) = 0;

    // What the end of the conversation's last turn ended of the processes
    // the turn had started, as a sentence ("Ended 2 processes the turn had
    // started: sleep, tmux: server."), once; empty when it ended none. A turn
    // that ends abnormally (stopped, failed, its agent dead) ends them all.
    virtual QString takeEndNote(const PersistentIdentifier& conversationId) {
        Q_UNUSED(conversationId);
        return {};
    }

protected:
    AgentRunner() = default;
};
