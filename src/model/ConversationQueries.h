#pragma once

// Named reads of conversations for the content lists and the command
// palette: what a row shows of a conversation, read without loading it, its
// display title resolved for a whole page in one more query.

#include "support/PersistentIdentifier.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

class ModelContext;

// One conversation as a list row or a palette row shows it.
struct ConversationSummary {
    PersistentIdentifier id;
    PersistentIdentifier project;
    QString projectName;
    // The agent's row id (0 without one) and its kind's raw value.
    qint64 agentRowId = 0;
    QString agentTypeRaw;
    QDateTime createdAt;
    QDateTime lastPromptAt;
    bool archived = false;
    // As Conversation::displayTitle() gives it for what is saved.
    QString displayTitle;

    friend bool operator==(const ConversationSummary&, const ConversationSummary&) = default;
};

namespace ConversationQueries {

// Where a conversation stands in the list of all conversations: the last
// prompted first, then the newer row first.
bool listedBefore(const ConversationSummary& a, const ConversationSummary& b);

// The conversations that are not archived, of every project, in list order
// (never prompted ones last): at most `limit` (none: all), starting after
// `after` when given, so that the next page follows the last row shown.
std::vector<ConversationSummary> latest(ModelContext& context, std::optional<qint64> limit,
                                        const ConversationSummary* after = nullptr);
// The project's conversations that are not archived, newest first.
std::vector<ConversationSummary> openOfProject(ModelContext& context, const PersistentIdentifier& project);
// The conversations named, archived ones included, in list order; those
// gone are left out.
std::vector<ConversationSummary> withIDs(ModelContext& context, const QList<PersistentIdentifier>& ids);
// The conversations that hold the given transcript items.
QList<PersistentIdentifier> holding(ModelContext& context, const QList<PersistentIdentifier>& items);

} // namespace ConversationQueries
