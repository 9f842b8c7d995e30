#include "model/ConversationQueries.h"

#include "model/Conversation.h"
#include "model/ModelContext.h"

std::vector<Conversation*> ConversationQueries::latest(ModelContext& context, qint64 limit) {
    return context.fetch<Conversation>(
        {QStringLiteral("archived = 0"), {}, QStringLiteral("last_prompt_at DESC, id DESC"), limit});
}
