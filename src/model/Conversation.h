#pragma once

// One conversation of a project with one agent: its transcript (items), the
// agent's session to resume, the last prompt's model and effort, dates,
// archived flag, the last reported token usage and an optional title.

#include "model/Model.h"

#include <QDateTime>
#include <QHash>
#include <QList>

class Agent;
class AgentModel;
class ConversationItem;
class Project;
struct TokenUsageSnapshot;

class Conversation final : public Model {
    ZORVAN_ENTITY(Conversation)
public:
    Conversation(Project* project, Agent* agent, const QDateTime& createdAt, const QDateTime& lastActivityAt);

    Project* project() const;
    Agent* agent() const;
    std::optional<QString> agentResumedSessionId() const { return m_agentResumedSessionId; }
    AgentModel* lastUsedModel() const;
    std::optional<QString> lastUsedEffortRawValue() const { return m_lastUsedEffortRawValue; }
    QDateTime createdAt() const { return m_createdAt; }
    QDateTime lastActivityAt() const { return m_lastActivityAt; }
    QDateTime lastPromptAt() const { return m_lastPromptAt; }
    bool archived() const { return m_archived; }
    std::optional<qint64> lastUsedTokens() const { return m_lastUsedTokens; }
    std::optional<qint64> lastTotalProcessedTokens() const { return m_lastTotalProcessedTokens; }
    std::optional<qint64> lastInputTokens() const { return m_lastInputTokens; }
    std::optional<qint64> lastOutputTokens() const { return m_lastOutputTokens; }
    std::optional<qint64> lastCacheReadTokens() const { return m_lastCacheReadTokens; }
    std::optional<qint64> lastCacheCreationTokens() const { return m_lastCacheCreationTokens; }
    std::optional<QDateTime> lastUsageUpdatedAt() const { return m_lastUsageUpdatedAt; }
    std::optional<qint64> lastMaxTokens() const { return m_lastMaxTokens; }
    std::optional<QString> title() const { return m_title; }
    // The transcript, oldest first (creation date, then identifier).
    std::vector<ConversationItem*> items() const;

    void touchLastPrompt();
    void touchLastActivity();
    void updateTokenUsage(const TokenUsageSnapshot& snapshot);
    // Sizes below 1 are ignored.
    void updateContextWindow(qint64 maxTokens);
    void archive();
    void updateResumedSessionId(const QString& sessionId);
    // Trimmed; blank clears the title.
    void rename(const QString& title);
    // The model is kept only when the conversation's agent offers its slug.
    void updateLastPromptSettings(AgentModel* model, const std::optional<QString>& effort);

    // The title, else the oldest user message's text, else the creation date;
    // each by titleLine(). A blank oldest message counts as none. The oldest
    // message's line is read by one sorted look-up of one row, reading no
    // more of its text than the line needs, and kept until a user message
    // comes or goes.
    QString displayTitle() const;

    // The most user-perceived characters a title keeps.
    static constexpr qsizetype titleLength = 300;
    // What a title shows of a text, however long: its first line, trimmed,
    // cut to titleLength characters and to the display budget, never inside
    // a character.
    static QString titleLine(QStringView text);
    // An SQL expression of a stored text column that holds all titleLine()
    // needs of it (blanks before its first line left out, then no more than
    // the display budget's characters), so that no stored text of any size
    // is read whole for a title.
    static QString titleSourceSql(const QString& column);

    const ToOneBase& projectRef() const { return m_project; }
    const ToOneBase& agentRef() const { return m_agent; }

    static QDateTime distantPast();
    // The display title made of its parts, by displayTitle()'s rule; the
    // texts may be what titleSourceSql() reads of them.
    static QString titleFrom(const std::optional<QString>& title, const std::optional<QString>& oldestPrompt,
                             const QDateTime& createdAt);
    // The start of each saved conversation's oldest user message, as
    // titleSourceSql() reads it, by the conversation's row id, read in one query: displayTitle()'s look-up
    // for many conversations at once. Conversations without a user message are left out; unsaved messages are
    // not seen.
    static QHash<qint64, QString> oldestPromptTexts(ModelContext& context,
                                                    const QList<qint64>& conversationRowIds);
    // When the newest user message was written (one sorted fetch of one row).
    std::optional<QDateTime> newestUserMessageDate() const;

    // The project's conversations that are not archived, newest first.
    static std::vector<Conversation*> openOfProject(ModelContext& context,
                                                    const PersistentIdentifier& project);
    // The conversations that are not archived, the last prompted first; at
    // most `limit` of them when one is given (the limit is the store's, so no
    // more are loaded).
    static std::vector<Conversation*> latest(ModelContext& context,
                                             std::optional<qint64> limit = std::nullopt);
    // The identifiers of the same conversations, in the same order, read
    // without loading them.
    static QList<PersistentIdentifier> latestIDs(ModelContext& context);
    // How many conversations are not archived, of every project (a count, nothing loaded).
    static qint64 countOpen(ModelContext& context);

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    Conversation() = default;
    ToOne<Project> m_project;
    ToOne<Agent> m_agent;
    std::optional<QString> m_agentResumedSessionId;
    ToOne<AgentModel> m_lastUsedModel;
    std::optional<QString> m_lastUsedEffortRawValue;
    QDateTime m_createdAt;
    QDateTime m_lastActivityAt;
    QDateTime m_lastPromptAt = distantPast();
    bool m_archived = false;
    std::optional<qint64> m_lastUsedTokens;
    std::optional<qint64> m_lastTotalProcessedTokens;
    std::optional<qint64> m_lastInputTokens;
    std::optional<qint64> m_lastOutputTokens;
    std::optional<qint64> m_lastCacheReadTokens;
    std::optional<qint64> m_lastCacheCreationTokens;
    std::optional<QDateTime> m_lastUsageUpdatedAt;
    std::optional<qint64> m_lastMaxTokens;
    std::optional<QString> m_title;

    // The oldest user message's title line (empty when blank), kept for
    // the user-message generation it was read in.
    struct OldestPrompt {
        quint64 generation;
        QString line;
    };
    QString oldestPromptLine() const;
    mutable std::optional<OldestPrompt> m_oldestPrompt;
    mutable std::optional<QString> m_titleLine; // titleLine() of m_title, once asked for
};
