#pragma once

// What the conversation page reads of the model for its first screen: the
// conversation, its display title, and the newest 50 items with their text,
// blocks and tool calls. Returns how much it read, so nothing goes unused.

#include "model/AgentMessage.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/MessageBlock.h"
#include "model/ModelContext.h"
#include "model/ToolInvocation.h"

inline qsizetype readFirstScreen(ModelContext& context, qint64 conversationRow) {
    Conversation* conversation =
        context.object<Conversation>({QStringLiteral("Conversation"), conversationRow});
    if (!conversation)
        return 0;
    qsizetype characters = conversation->displayTitle().size();
    for (ConversationItem* item : ConversationItem::newestOf(context, conversation->id(), 50)) {
        characters += item->text().size();
        if (auto* message = dynamic_cast<AgentMessage*>(item))
            characters += qsizetype(message->sortedBlocks().size());
        if (auto* group = dynamic_cast<ToolInvocationGroup*>(item))
            characters += qsizetype(group->invocations().size());
    }
    return characters;
}
