/*
 * Keeps a conversation's dates, session, prompt settings, token figures and title, and works out
 * the line a list shows for it. Each mutator calls willChange() before it assigns. Title text
 * takes one path: titleSourceSql() cuts stored text inside the query, titleLine() reduces it to
 * one short line, and displayTitle() or titleFrom() picks the source. Saved messages come from
 * queries and unsaved ones from pendingOf(); oldestPromptLine() and newestUserMessageDate()
 * consult both. Two mutable members cache title lines: one is cleared by rename() and read(), the
 * other is tied to the context's user-message generation.
 */
#include "model/Conversation.h"

#include "model/Agent.h"
#include "model/AgentModel.h"
#include "model/ConversationItem.h"
#include "model/ModelContext.h"
#include "model/Project.h"
#include "model/TokenUsageSnapshot.h"
#include "support/DateText.h"
#include "support/DisplayBudget.h"
#include "support/Log.h"

#include <QTextBoundaryFinder>
#include <QTimeZone>

#include <algorithm>

const EntityInfo& Conversation::entityInfo() {
    static const EntityInfo info{QStringLiteral("Conversation"), "conversations", nullptr,
                                 &Conversation::makeEmpty};
    return info;
}

QDateTime Conversation::distantPast() {
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

Conversation::Conversation(Project* project, Agent* agent, const QDateTime& createdAt,
                           const QDateTime& lastActivityAt) {
    Z_TRACE();
    m_project.set(project);
    m_agent.set(agent);
    m_createdAt = createdAt;
    m_lastActivityAt = lastActivityAt;
    // A new conversation counts as prompted when it was created, so latest() places it by that
    // date and not by distantPast().
    m_lastPromptAt = createdAt;
}

Project* Conversation::project() const {
    return m_project.get(this);
}
Agent* Conversation::agent() const {
    return m_agent.get(this);
}
AgentModel* Conversation::lastUsedModel() const {
    return m_lastUsedModel.get(this);
}

std::vector<ConversationItem*> Conversation::items() const {
    if (!context())
        return {};
    auto items = context()->related<ConversationItem>(
        this, "conversation_id", &ConversationItem::conversationRef, QStringLiteral("created_at, id"));
    // The sort is stable so that items of one date keep the order related() returned them in; a
    // plain sort could swap them.
    std::stable_sort(items.begin(), items.end(), [](ConversationItem* a, ConversationItem* b) {
        return a->createdAt() < b->createdAt();
    });
    return items;
}

void Conversation::touchLastPrompt() {
    Z_TRACE();
    willChange();
    // One reading of the clock serves both fields, so the two dates are equal after a prompt.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_lastPromptAt = now;
    m_lastActivityAt = now;
}

void Conversation::touchLastActivity() {
    Z_TRACE();
    willChange();
    m_lastActivityAt = QDateTime::currentDateTimeUtc();
}

void Conversation::updateTokenUsage(const TokenUsageSnapshot& s) {
    Z_TRACE();
    willChange();
    m_lastInputTokens = s.inputTokens;
    m_lastOutputTokens = s.outputTokens;
    m_lastCacheReadTokens = s.cacheReadTokens;
    m_lastCacheCreationTokens = s.cacheCreationTokens;
    m_lastTotalProcessedTokens = s.totalProcessedTokens;
    m_lastUsageUpdatedAt = QDateTime::currentDateTimeUtc();
    // A snapshot without a window size keeps the size known before. The size is settled first
    // because the next statement caps the used tokens with it: 250000 used in a window of 200000
    // is stored as 200000, while 150000 stays as it is. With no size known, the count is stored
    // uncapped.
    if (s.maxTokens)
        m_lastMaxTokens = s.maxTokens;
    m_lastUsedTokens = (m_lastMaxTokens && *m_lastMaxTokens < s.usedTokens) ? *m_lastMaxTokens : s.usedTokens;
}

void Conversation::updateContextWindow(qint64 maxTokens) {
    Z_TRACE();
    // Returns ahead of willChange(), so an ignored size leaves the record unmarked.
    if (maxTokens < 1)
        return;
    willChange();
    m_lastMaxTokens = maxTokens;
    // The cap only lowers the count: 150000 used becomes 100000 when the window is set to 100000,
    // and stays 100000 when a later call sets it to 200000.
    if (m_lastUsedTokens)
        m_lastUsedTokens = std::min(*m_lastUsedTokens, maxTokens);
}

void Conversation::archive() {
    Z_TRACE();
    willChange();
    m_archived = true;
}

void Conversation::updateResumedSessionId(const QString& sessionId) {
    Z_TRACE();
    willChange();
    m_agentResumedSessionId = sessionId;
    m_lastActivityAt = QDateTime::currentDateTimeUtc();
}

void Conversation::rename(const QString& title) {
    Z_TRACE();
    willChange();
    const QString trimmed = title.trimmed();
    m_title = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    // The cached line was made from the old title; if it were kept, displayTitle() would go on
    // showing it.
    m_titleLine.reset();
}

// Slugs are compared, not pointers, so a model object other than the agent's own entry can match,
// and the object passed in is the one stored. Without a model, an agent or a matching slug the
// last used model is cleared; the effort is stored in either case.
void Conversation::updateLastPromptSettings(AgentModel* model, const std::optional<QString>& effort) {
    Z_TRACE();
    willChange();
    AgentModel* kept = nullptr;
    if (model)
        if (Agent* owner = agent())
            for (AgentModel* offered : owner->models())
                if (offered->slug() == model->slug()) {
                    kept = model;
                    break;
                }
    m_lastUsedModel.set(kept);
    m_lastUsedEffortRawValue = effort;
}

QString Conversation::oldestPromptLine() const {
    ModelContext* owner = context();
    if (!owner)
        return {};
    // The cached line holds for one generation. An empty line is cached as well, so a conversation
    // without a prompt does not repeat the query on each call.
    const quint64 generation = owner->userMessageGeneration();
    if (m_oldestPrompt && m_oldestPrompt->generation == generation)
        return m_oldestPrompt->line;
    std::optional<QString> saved;
    std::optional<QDateTime> savedAt;
    // Without a row id there are no saved messages to look up. The date is read along with the
    // text because the unsaved messages below are compared with it.
    if (rowId() > 0)
        owner->select(QStringLiteral("SELECT created_at, ") + titleSourceSql(QStringLiteral("text")) +
                          QStringLiteral(" AS text FROM conversation_items WHERE conversation_id = ?"
                                         " AND kind = ? ORDER BY created_at, id LIMIT 1"),
                      {rowId(), UserMessage::entityInfo().name}, [&](const Row& row) {
                          saved = row.optionalText("text");
                          savedAt = row.date("created_at");
                      });
    // Unsaved messages (no row yet) are newer than any saved one of the same date.
    const UserMessage* pending = nullptr;
    // Finds the earliest unsaved message that is strictly older than the saved one: against a
    // saved message of 10:00, an unsaved one of 10:00 loses and one of 09:59 wins. If no row was
    // found, savedAt is empty and the earliest unsaved message is taken.
    for (const UserMessage* message : owner->pendingOf<UserMessage>())
        if (message->conversationRef().pointsTo(this) && (!savedAt || message->createdAt() < *savedAt) &&
            (!pending || message->createdAt() < pending->createdAt()))
            pending = message;
    // The saved text was already cut by the query and the pending one is whole; titleLine() brings
    // both to the same form.
    const QString line = pending ? titleLine(pending->text()) : titleLine(saved.value_or(QString()));
    m_oldestPrompt = OldestPrompt{generation, line};
    return line;
}

QString Conversation::displayTitle() const {
    if (m_title) {
        if (!m_titleLine)
            m_titleLine = titleLine(*m_title);
        return *m_titleLine;
    }
    if (const QString prompt = oldestPromptLine(); !prompt.isEmpty())
        return prompt;
    return titleFrom(std::nullopt, std::nullopt, m_createdAt);
}

void Conversation::read(const Row& row) {
    m_project.load(row.reference("project_id"));
    m_agent.load(row.reference("agent_id"));
    m_agentResumedSessionId = row.optionalText("agent_resumed_session_id");
    m_lastUsedModel.load(row.reference("last_used_model_id"));
    m_lastUsedEffortRawValue = row.optionalText("last_used_effort_raw_value");
    m_createdAt = row.date("created_at");
    m_lastActivityAt = row.date("last_activity_at");
    // A NULL becomes distantPast(), so lastPromptAt() needs no optional; the next write() stores
    // that date in place of the NULL.
    m_lastPromptAt = row.optionalDate("last_prompt_at").value_or(distantPast());
    m_archived = row.boolean("archived");
    m_lastUsedTokens = row.optionalInteger("last_used_tokens");
    m_lastTotalProcessedTokens = row.optionalInteger("last_total_processed_tokens");
    m_lastInputTokens = row.optionalInteger("last_input_tokens");
    m_lastOutputTokens = row.optionalInteger("last_output_tokens");
    m_lastCacheReadTokens = row.optionalInteger("last_cache_read_tokens");
    m_lastCacheCreationTokens = row.optionalInteger("last_cache_creation_tokens");
    m_lastUsageUpdatedAt = row.optionalDate("last_usage_updated_at");
    m_lastMaxTokens = row.optionalInteger("last_max_tokens");
    m_title = row.optionalText("title");
    // The row may bring another title. The cached prompt line can stay, since it depends on the
    // user-message generation and not on these columns.
    m_titleLine.reset();
}

void Conversation::write(RowWriter& w) const {
    w.set("project_id", m_project);
    w.set("agent_id", m_agent);
    w.set("agent_resumed_session_id", m_agentResumedSessionId);
    w.set("last_used_model_id", m_lastUsedModel);
    w.set("last_used_effort_raw_value", m_lastUsedEffortRawValue);
    w.set("created_at", m_createdAt);
    w.set("last_activity_at", m_lastActivityAt);
    w.set("last_prompt_at", m_lastPromptAt);
    w.set("archived", m_archived);
    w.set("last_used_tokens", m_lastUsedTokens);
    w.set("last_total_processed_tokens", m_lastTotalProcessedTokens);
    w.set("last_input_tokens", m_lastInputTokens);
    w.set("last_output_tokens", m_lastOutputTokens);
    w.set("last_cache_read_tokens", m_lastCacheReadTokens);
    w.set("last_cache_creation_tokens", m_lastCacheCreationTokens);
    w.set("last_usage_updated_at", m_lastUsageUpdatedAt);
    w.set("last_max_tokens", m_lastMaxTokens);
    w.set("title", m_title);
}

std::vector<Conversation*> Conversation::openOfProject(ModelContext& context,
                                                       const PersistentIdentifier& project) {
    return context.fetch<Conversation>({QStringLiteral("project_id = ? AND archived = 0"),
                                        {project},
                                        QStringLiteral("created_at DESC, id DESC")});
}

// The id settles equal prompt dates, so the order is fixed and a limit cuts at a definite place.
// latestIDs() repeats this filter and order in its own SQL; change the two together.
std::vector<Conversation*> Conversation::latest(ModelContext& context, std::optional<qint64> limit) {
    return context.fetch<Conversation>(
        {QStringLiteral("archived = 0"), {}, QStringLiteral("last_prompt_at DESC, id DESC"), limit});
}

QList<PersistentIdentifier> Conversation::latestIDs(ModelContext& context) {
    QList<PersistentIdentifier> ids;
    context.select(
        QStringLiteral(
            "SELECT id FROM conversations WHERE archived = 0 ORDER BY last_prompt_at DESC, id DESC"),
        {}, [&](const Row& row) {
            ids.append({entityInfo().name, row.rowId(), context.storeIdentity()});
        });
    return ids;
}

QString Conversation::titleFrom(const std::optional<QString>& title,
                                const std::optional<QString>& oldestPrompt, const QDateTime& createdAt) {
    // A title that is present decides the result, even if its line is empty, whereas a blank
    // prompt falls through to the date.
    if (title)
        return titleLine(*title);
    if (oldestPrompt)
        if (QString prompt = titleLine(*oldestPrompt); !prompt.isEmpty())
            return prompt;
    // Written as the conversation page writes its creation line (numeric
    // date, hours and minutes), so the two read alike side by side.
    return DateText::format(createdAt, DateText::Style::brief, DateText::Style::brief).trimmed();
}

namespace {

// The white space QString::trimmed() takes away, as SQLite's char() writes
// it. Constant-initialised: other files' statics build their SQL from it.
constexpr QLatin1String blankCharacters("char(32, 9, 10, 11, 12, 13, 133, 160, 5760, 8192, 8193, 8194,"
                                        " 8195, 8196, 8197, 8198, 8199, 8200, 8201, 8202, 8232, 8233,"
                                        " 8239, 8287, 12288)");

// Either half of a CR LF pair counts, so a line ends at the CR and the LF is not reached.
bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

} // namespace

// Blanks are dropped before the cut; otherwise a text that opens with more blanks than the budget
// would come back blank. SQLite's substr() counts whole characters while titleLine() counts UTF-16
// units, so the piece covers titleLine()'s window. The column is pasted in as SQL text, so it has
// to be a column expression, not a value.
QString Conversation::titleSourceSql(const QString& column) {
    // One character past the budget: a line that long is cut by the budget,
    // and the character the cut would split is seen whole or not at all.
    return QStringLiteral("substr(ltrim(%1, %2), 1, %3)")
        .arg(column, blankCharacters, QString::number(DisplayBudget::limit + 1));
}

QString Conversation::titleLine(QStringView text) {
    text = text.trimmed();
    // No line is looked at further than the budget could show of it.
    const QStringView window = text.first(std::min(text.size(), DisplayBudget::limit + 1));
    qsizetype end = 0;
    while (end < window.size() && !isLineBreak(window[end]))
        ++end;
    // Trimmed again because blanks can stand before the line break: "Plan  " followed by a break
    // and "rest" gives "Plan".
    const QStringView line = window.first(end).trimmed();
    const qsizetype fits = DisplayBudget::shownLength(line);
    if (fits == line.size() && line.size() <= titleLength &&
        std::all_of(line.begin(), line.end(), [](QChar c) { return c.unicode() < 0x300; }))
        return line.toString(); // no mark, no pair: every unit a character of its own
    // Walks whole characters, so a letter with a combining mark counts once and is not split. For
    // 400 plain letters that all fit the budget, the loop takes 300 steps and cut ends at 300.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, line.data(), line.size());
    qsizetype cut = 0;
    for (qsizetype count = 0; count < titleLength; ++count) {
        const qsizetype next = characters.toNextBoundary();
        // A negative position means the text has ended; one past fits means the next character
        // would not fit whole. Either way cut stays at the last boundary that did.
        if (next < 0 || next > fits)
            break;
        cut = next;
    }
    if (cut == 0)
        cut = fits; // one character heavier than the budget: as much of it as fits
    return line.first(cut).trimmed().toString();
}

// Values are bound in the order of the question marks: the kind inside the subquery, then the ids
// as a single JSON array, however many there are.
QHash<qint64, QString> Conversation::oldestPromptTexts(ModelContext& context,
                                                       const QList<qint64>& conversationRowIds) {
    QHash<qint64, QString> texts;
    if (conversationRowIds.isEmpty())
        return texts;
    // One index walk per conversation, to its oldest item of the kind.
    context.select(QStringLiteral("SELECT j.value AS id, (SELECT ") +
                       titleSourceSql(QStringLiteral("i.text")) +
                       QStringLiteral(" FROM conversation_items AS i"
                                      " WHERE i.conversation_id = j.value AND i.kind = ?"
                                      " ORDER BY i.created_at, i.id LIMIT 1) AS text FROM json_each(?) AS j"),
                   {UserMessage::entityInfo().name, conversationRowIds}, [&](const Row& row) {
                       // The subquery gives NULL for a conversation without a user message, which
                       // is how it drops out of the result.
                       if (std::optional<QString> text = row.optionalText("text"))
                           texts.insert(row.rowId(), std::move(*text));
                   });
    return texts;
}

qint64 Conversation::countOpen(ModelContext& context) {
    return context.count<Conversation>({QStringLiteral("archived = 0")});
}

std::optional<QDateTime> Conversation::newestUserMessageDate() const {
    ModelContext* owner = context();
    if (!owner)
        return std::nullopt;
    std::optional<QDateTime> newest;
    if (rowId() > 0) {
        auto stored = owner->fetch<UserMessage>({QStringLiteral("conversation_id = ?"),
                                                 {rowId()},
                                                 QStringLiteral("created_at DESC, id DESC"),
                                                 1});
        if (!stored.empty())
            newest = stored.front()->createdAt();
    }
    // An unsaved message replaces the stored date only when it is later: 10:05 wins over a stored
    // 10:00. With nothing stored, the latest unsaved one is taken, and with neither the result is
    // empty.
    for (UserMessage* pending : owner->pendingOf<UserMessage>())
        if (pending->conversationRef().pointsTo(this) && (!newest || pending->createdAt() > *newest))
            newest = pending->createdAt();
    return newest;
}
