/*
 * Creates conversations and changes their archived state, title, resumed session and last prompt
 * settings. Each operation copies its arguments into a lambda, which perform runs with a
 * ModelContext and which finds its entities there by identifier. Changes to an existing
 * conversation go through resolve and do nothing when it returns null. Creation throws instead,
 * since it would have no identifier to return. Notices are logged after perform has returned, so
 * work that throws leaves none.
 */
#include "model/ConversationModelActor.h"

#include "model/Agent.h"
#include "model/AgentModel.h"
#include "model/Conversation.h"
#include "model/PersistenceError.h"
#include "model/Project.h"
#include "support/Log.h"

namespace {

const QString persistenceCategory = QStringLiteral("Persistence");

// The conversation, or nullptr after logging "<operation> called with unknown id <id>".
Conversation* resolve(ModelContext& context, const PersistentIdentifier& id, const char* operation) {
    Conversation* conversation = context.object<Conversation>(id);
    if (!conversation)
        Z_LOG_ERROR_CAT(persistenceCategory,
                        QLatin1String(operation) + QStringLiteral(" called with unknown id ") + id.toText());
    return conversation;
}

} // namespace

ConversationModelActor::ConversationModelActor(std::shared_ptr<Persistence> persistence)
    : StoreActor(std::move(persistence), QStringLiteral("ConversationModelActor")) {
    Z_TRACE();
}

QCoro::Task<> ConversationModelActor::archiveConversation(PersistentIdentifier conversationID) {
    Z_TRACE();
    auto work = [=](ModelContext& context) {
        Conversation* conversation = resolve(context, conversationID, "archiveConversation");
        if (conversation)
            conversation->archive();
        // Returns whether the conversation was found and not the pointer, which is of use only
        // inside the context. The caller logs its notice by this answer.
        return conversation != nullptr;
    };
    const bool archived = co_await perform(std::move(work));
    if (archived)
        Z_LOG_NOTICE_CAT(persistenceCategory,
                         QStringLiteral("archived conversation ") + conversationID.toText());
}

// Checks the project and the agent before inserting anything, so a call that throws for either one
// has added nothing to the context.
QCoro::Task<PersistentIdentifier> ConversationModelActor::createConversation(PersistentIdentifier projectId,
                                                                             PersistentIdentifier agentId) {
    Z_TRACE();
    QString projectName;
    // The project's name is wanted for the log line after the work, when the entity is out of
    // reach. It is therefore copied into a variable of the coroutine, which stays alive during the
    // co_await.
    auto work = [=, &projectName](ModelContext& context) {
        Project* project = context.object<Project>(projectId);
        if (!project) {
            Z_LOG_ERROR_CAT(persistenceCategory,
                            QStringLiteral("createConversation called with unknown project id ") +
                                projectId.toText());
            throw PersistenceError::projectNotFound();
        }
        Agent* agent = context.object<Agent>(agentId);
        if (!agent) {
            Z_LOG_ERROR_CAT(persistenceCategory,
                            QStringLiteral("createConversation called with unknown agent id ") +
                                agentId.toText());
            throw PersistenceError::projectNotFound();
        }
        const QDateTime createdAt = QDateTime::currentDateTimeUtc();
        const QDateTime lastActivityAt = QDateTime::currentDateTimeUtc();
        auto* conversation =
            context.insert(std::make_unique<Conversation>(project, agent, createdAt, lastActivityAt));
        // Saved before id() is read, so the identifier handed back names a stored row that other
        // operations can look up.
        context.save();
        projectName = project->name();
        return conversation->id();
    };
    const PersistentIdentifier id = co_await perform(std::move(work));
    Z_LOG_NOTICE_CAT(persistenceCategory, QStringLiteral("created conversation ") + id.toText() +
                                              QStringLiteral(" for project ") + projectName);
    co_return id;
}

QCoro::Task<> ConversationModelActor::updateResumedSessionId(PersistentIdentifier conversationId,
                                                             QString sessionId) {
    Z_TRACE();
    auto work = [=](ModelContext& context) {
        if (Conversation* conversation = resolve(context, conversationId, "updateResumedSessionId"))
            conversation->updateResumedSessionId(sessionId);
    };
    co_await perform(std::move(work));
}

QCoro::Task<> ConversationModelActor::renameConversation(PersistentIdentifier conversationID, QString title) {
    Z_TRACE();
    auto work = [=](ModelContext& context) {
        if (Conversation* conversation = resolve(context, conversationID, "renameConversation"))
            conversation->rename(title);
    };
    co_await perform(std::move(work));
}

QCoro::Task<> ConversationModelActor::updateLastPromptSettings(PersistentIdentifier conversationId,
                                                               std::optional<PersistentIdentifier> modelId,
                                                               std::optional<QString> effort) {
    Z_TRACE();
    auto work = [=](ModelContext& context) {
        Conversation* conversation = resolve(context, conversationId, "updateLastPromptSettings");
        if (!conversation)
            return;
        // No model given and a model that can no longer be found both end as nullptr. The effort
        // is passed on in either case: an unknown model with the effort "high" still updates the
        // settings, with no model and "high".
        AgentModel* model = modelId ? context.object<AgentModel>(*modelId) : nullptr;
        conversation->updateLastPromptSettings(model, effort);
    };
    co_await perform(std::move(work));
}
