#pragma once

// What the git store needs of the object store: the project folder of a
// conversation, looked up in the main context.

#include "support/PersistentIdentifier.h"

#include <QUrl>

#include <optional>

class ConversationFolderLookup {
public:
    virtual ~ConversationFolderLookup() = default;
    // The folder of the conversation's project; none when the identifier
    // names no conversation.
    virtual std::optional<QUrl> projectFolder(const PersistentIdentifier& conversation) const = 0;
};
