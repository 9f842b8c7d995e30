#pragma once

// One prompt turn as the input bar hands it to the run store, which passes it
// unchanged to the runner of the conversation's agent.

#include "support/PersistentIdentifier.h"

#include <QString>

#include <optional>

struct AgentRunRequest {
    QString prompt;                          // the text the user sent
    QString model;                           // slug of the model for this turn
    std::optional<QString> effort;           // reasoning-effort label, when one applies
    PersistentIdentifier conversationId;     // every item of the turn is stored under it
    QString workingDirectory;                // the project folder; the agent works there
    std::optional<QString> resumedSessionId; // the agent's session stored on the conversation
    QString binaryPath;                      // the agent's configured executable; may be empty
};
