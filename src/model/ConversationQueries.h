#pragma once

// Named fetches of conversations for the content lists that page.

#include <QtGlobal>

#include <vector>

class Conversation;
class ModelContext;

namespace ConversationQueries {

// At most `limit` conversations that are not archived, of every project, the
// last prompted first (never prompted ones last).
std::vector<Conversation*> latest(ModelContext& context, qint64 limit);

} // namespace ConversationQueries
