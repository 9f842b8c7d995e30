#pragma once

// The conversation store actor: creates conversations and changes what
// belongs to a conversation as a whole.
//
//   ConversationModelActor conversations(persistence);
//   PersistentIdentifier id = co_await conversations.createConversation(projectId, agentId);
//   co_await conversations.updateResumedSessionId(id, sessionId);
//
// createConversation throws PersistenceError::projectNotFound when the project
// or the agent is gone; the other operations log an unknown identifier
// ("… called with unknown id …") and change nothing.

#include "model/StoreActor.h"

class ConversationModelActor : public StoreActor {
public:
    explicit ConversationModelActor(std::shared_ptr<Persistence> persistence);

    QCoro::Task<> archiveConversation(PersistentIdentifier conversationID);
    QCoro::Task<PersistentIdentifier> createConversation(PersistentIdentifier projectId,
                                                         PersistentIdentifier agentId);
    QCoro::Task<> updateResumedSessionId(PersistentIdentifier conversationId, QString sessionId);
    QCoro::Task<> renameConversation(PersistentIdentifier conversationID, QString title);
    QCoro::Task<> updateLastPromptSettings(PersistentIdentifier conversationId,
                                           std::optional<PersistentIdentifier> modelId,
                                           std::optional<QString> effort);
};
