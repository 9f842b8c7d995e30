#pragma once

// What the conversation page reads of the model for its first screen: the
// conversation, its display title, and the newest 50 items with their text,
// a reply's blocks and a group's tool calls. Returns how much it read, so nothing goes unused.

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
    // As the page's rows read them: a reply's blocks as values (the 64 a
    // reply shows and one more), every other item loaded.
    for (const PersistentIdentifier& id :
         ConversationItem::newestIdentifiers(context, conversation->id(), 50)) {
        if (id.entity == AgentMessage::entityInfo().name) {
            for (const MessageBlock::Stored& block : MessageBlock::storedBlocks(context, id, 64 + 1))
                characters += block.text.size();
            continue;
        }
        auto* item = context.object<ConversationItem>(id);
        if (!item)
            continue;
        characters += item->text().size();
        if (auto* group = dynamic_cast<ToolInvocationGroup*>(item))
            characters += qsizetype(group->invocations().size());
    }
    return characters;
}
