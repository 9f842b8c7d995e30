/*
 * Builds conversation summaries straight from SQL rows. The three listing queries differ in which
 * conversations they pick, and share the columns, the joins and the summaries function, which runs
 * the SQL and then works out the titles. Their SQL relies on the aliases c, p and a. The order by
 * last prompt is written three times, in listOrder, in the page query of latest and in
 * listedBefore, and these have to agree for paging and sorting in memory to match.
 */
#include "model/ConversationQueries.h"

#include "model/Conversation.h"
#include "model/ModelContext.h"
#include "model/Project.h"
#include "support/Log.h"

#include <limits>

namespace {

// The columns a summary reads, of the conversations `c` picked by the FROM
// clause that follows, with their project `p` and agent `a`.
const QString summaryColumns =
    QStringLiteral("SELECT c.id, c.project_id, p.name AS project_name, c.agent_id, a.type_raw AS agent_type,"
                   " c.created_at, c.last_prompt_at, c.archived, ") +
    Conversation::titleSourceSql(QStringLiteral("c.title")) + QStringLiteral(" AS title ");
// The left join keeps a conversation whose agent row is missing, while one without a project row
// drops out. Both strings here begin with a space because they are appended directly to other SQL.
const QString withProjectAndAgent = QStringLiteral(" JOIN projects AS p ON p.id = c.project_id"
                                                   " LEFT JOIN agents AS a ON a.id = c.agent_id");
// The id settles equal dates, so the order is the same on every read.
const QString listOrder = QStringLiteral(" ORDER BY c.last_prompt_at DESC, c.id DESC");

// Reads the summaries `sql` selects, then the oldest prompts of the untitled
// ones in one more query.
std::vector<ConversationSummary> summaries(ModelContext& context, const QString& sql,
                                           const std::vector<SqlValue>& arguments) {
    std::vector<ConversationSummary> result;
    // titles[i] belongs to result[i]: both grow by one for each row. The stored title is kept
    // aside because the final one may need a prompt that is read only after the select.
    std::vector<std::optional<QString>> titles;
    QList<qint64> untitled;
    const QString store = context.storeIdentity();
    const QString conversation = Conversation::entityInfo().name;
    const QString project = Project::entityInfo().name;
    context.select(sql, arguments, [&](const Row& row) {
        ConversationSummary summary;
        summary.id = {conversation, row.rowId(), store};
        summary.project = {project, row.reference("project_id"), store};
        summary.projectName = row.text("project_name");
        summary.agentRowId = row.reference("agent_id");
        summary.agentTypeRaw = row.text("agent_type");
        summary.createdAt = row.date("created_at");
        // A missing date becomes distantPast(), so listedBefore can compare plain dates.
        summary.lastPromptAt = row.optionalDate("last_prompt_at").value_or(Conversation::distantPast());
        summary.archived = row.boolean("archived");
        titles.push_back(row.optionalText("title"));
        if (!titles.back())
            untitled.append(summary.id.id);
        result.push_back(std::move(summary));
    });
    const QHash<qint64, QString> prompts = Conversation::oldestPromptTexts(context, untitled);
    for (size_t i = 0; i < result.size(); ++i) {
        ConversationSummary& summary = result[i];
        // Only untitled conversations were asked for, and one without a prompt has no entry
        // either. titleFrom then gets nullopt and has the creation date to work with.
        const auto prompt = prompts.constFind(summary.id.id);
        summary.displayTitle = Conversation::titleFrom(
            titles[i], prompt == prompts.cend() ? std::nullopt : std::optional(*prompt), summary.createdAt);
    }
    return result;
}

} // namespace

namespace ConversationQueries {

// Of two conversations last prompted at 10:00, id 9 comes before id 4. A summary is not listed
// before itself, as a sort's comparison requires.
bool listedBefore(const ConversationSummary& a, const ConversationSummary& b) {
    if (a.lastPromptAt != b.lastPromptAt)
        return a.lastPromptAt > b.lastPromptAt;
    return a.id.id > b.id.id;
}

// Continues after the last summary shown instead of counting rows, so new conversations do not
// shift the next page. The pair is compared by date, then id: after (10:00, 9) comes (10:00, 4),
// but neither (10:00, 9) again nor (10:05, 2).
std::vector<ConversationSummary> latest(ModelContext& context, std::optional<qint64> limit,
                                        const ConversationSummary* after) {
    Z_TRACE_FREE();
    // The page's rows are picked first, so only they are joined and titled.
    const qint64 none = std::numeric_limits<qint64>::max();
    // Without `after`, both bounds are the largest qint64, so the first page starts at the top. A
    // limit of -1 means no limit in SQLite. The outer order is needed too, since a join need not
    // keep the subquery's order.
    return summaries(context,
                     summaryColumns +
                         QStringLiteral("FROM (SELECT id FROM conversations WHERE archived = 0"
                                        " AND (last_prompt_at, id) < (?, ?)"
                                        " ORDER BY last_prompt_at DESC, id DESC LIMIT ?) AS page"
                                        " JOIN conversations AS c ON c.id = page.id") +
                         withProjectAndAgent + listOrder,
                     {after ? SqlValue(after->lastPromptAt) : SqlValue(none), after ? after->id.id : none,
                      limit.value_or(-1)});
}

// Ordered by creation and not by last prompt, so a new prompt does not move a conversation in this
// list.
std::vector<ConversationSummary> openOfProject(ModelContext& context, const PersistentIdentifier& project) {
    Z_TRACE_FREE();
    return summaries(context,
                     summaryColumns + QStringLiteral("FROM conversations AS c") + withProjectAndAgent +
                         QStringLiteral(" WHERE c.project_id = ? AND c.archived = 0"
                                        " ORDER BY c.created_at DESC, c.id DESC"),
                     {project});
}

// Skips identifiers of other entities, whose row numbers could equal a conversation's. The result
// follows listOrder and not the order of ids; a repeated id gives one summary, and an id with no
// row gives none.
std::vector<ConversationSummary> withIDs(ModelContext& context, const QList<PersistentIdentifier>& ids) {
    Z_TRACE_FREE();
    QList<qint64> rows;
    for (const PersistentIdentifier& id : ids)
        if (id.entity == Conversation::entityInfo().name)
            rows.append(id.id);
    if (rows.isEmpty())
        return {};
    // The ids travel as one JSON array, so the SQL stays the same for any number of them: [3,7] is
    // unfolded by json_each into the values 3 and 7.
    return summaries(context,
                     summaryColumns + QStringLiteral("FROM conversations AS c") + withProjectAndAgent +
                         QStringLiteral(" WHERE c.id IN (SELECT value FROM json_each(?))") + listOrder,
                     {rows});
}

// Does not filter by entity as withIDs does, because the item kinds have different entity names
// but share one table. Items 11 and 12 of conversation 3 and item 20 of conversation 5 give two
// identifiers, in no set order.
QList<PersistentIdentifier> holding(ModelContext& context, const QList<PersistentIdentifier>& items) {
    Z_TRACE_FREE();
    QList<qint64> rows;
    for (const PersistentIdentifier& id : items)
        rows.append(id.id);
    QList<PersistentIdentifier> result;
    if (rows.isEmpty())
        return result;
    const QString store = context.storeIdentity();
    context.select(QStringLiteral("SELECT DISTINCT conversation_id AS id FROM conversation_items"
                                  " WHERE id IN (SELECT value FROM json_each(?))"),
                   {rows}, [&](const Row& row) {
                       result.append({Conversation::entityInfo().name, row.rowId(), store});
                   });
    return result;
}

} // namespace ConversationQueries
