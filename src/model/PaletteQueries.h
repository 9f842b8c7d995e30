#pragma once

// The command palette's fetches of integration content, and its look-ups of
// a row by the keys its identifier holds. Content whose account is gone is
// never returned. Failed reads throw, as every fetch does. The cached issues
// and pull requests, thousands of them, are read as plain rows: the palette
// scores them without loading objects.

#include "model/ModelContext.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUrl>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

class GithubPullRequest;
class Integration;
class LinearIssue;
class PinnedItem;
class Project;

namespace PaletteQueries {

// Every pinned view, in sidebar order (the newest first on a tie).
std::vector<PinnedItem*> pinnedItems(ModelContext& context);
// The enabled accounts, oldest first.
std::vector<Integration*> enabledIntegrations(ModelContext& context);

// A project as the palette lists it.
struct ProjectRow {
    PersistentIdentifier id;
    QUrl path;
    QString name;
};
// Every project in sidebar order (the newest first on a tie), as plain rows.
std::vector<ProjectRow> projectRows(ModelContext& context);

// A shown issue and pull request row.
struct LinearIssueRow {
    PersistentIdentifier id;
    QString issueID; // Linear's own identifier
    QString identifier;
    QString title;
    QDateTime updatedAt;
};
struct GithubPullRow {
    PersistentIdentifier id;
    QString repositoryName;
    qint64 number = 0;
    QString title;
};

// The palette's long lists (conversations, issues, pull requests), read on
// every opening and scored on every key. Thousands of rows are read, so a
// row is a few numbers and its texts lie in one UTF-8 buffer shared by all
// rows: a read takes a few blocks of memory, not several allocations a row.
struct TextSlice {
    quint32 at = 0;
    quint32 size = 0;
};
class TextBuffer {
public:
    TextSlice append(std::string_view text);
    // The pieces one after another, as one text.
    TextSlice append(std::initializer_list<std::string_view> pieces);
    void reserve(size_t bytes) { m_chunks.back().reserve(bytes); }
    // Takes the other buffer's texts as they lie, without copying them: a
    // slice of it is found the returned amount further on here.
    quint32 adopt(TextBuffer&& other);

    std::string_view view(TextSlice slice) const;
    QString text(TextSlice slice) const;

private:
    quint32 size() const { return m_starts.back() + quint32(m_chunks.back().size()); }

    // Texts are appended to the last chunk; the others were adopted.
    std::vector<std::string> m_chunks = std::vector<std::string>(1);
    std::vector<quint32> m_starts = {0}; // where each chunk begins
};

// Every conversation not archived, in list order (ConversationQueries::listedBefore).
struct ConversationCandidates {
    struct Row {
        qint64 id = 0;           // the conversation's row id
        qint64 lastPromptAt = 0; // milliseconds since the epoch
        qint32 project = 0;      // index into projectNames
        TextSlice title;         // the display title
        qint32 prepared = -1;    // free for the caller: its own form of the title
    };
    std::vector<Row> rows;
    TextBuffer text;
    std::vector<QString> projectNames;
    QHash<qint64, qint32> projectSlots; // a project's row id: its index

    PersistentIdentifier id(const Row& row, const QString& store) const;
};
ConversationCandidates conversationCandidates(ModelContext& context);
// The list read in parts, side by side, each through a connection of its
// own: each part is a range of row ids, read in list order; merged, the parts
// are what one read gives.
struct ConversationRange {
    qint64 first = 0;
    qint64 last = 0;
    // Rows to make room for: about as many as it holds; the first part,
    // which the others are merged into, makes room for them all.
    size_t expected = 0;
};
// At most `parts` ranges covering every conversation, about as many rows each.
std::vector<ConversationRange> conversationRanges(ModelContext& context, int parts);
ConversationCandidates conversationCandidates(ModelContext& context, const ConversationRange& range);
ConversationCandidates mergedConversationCandidates(std::vector<ConversationCandidates> parts);
// Brings the rows in step with one save: the conversations it touched (or
// whose project or first prompt it touched) are read again and move to their
// place, or go when archived; a save that deletes anything reads all again.
// True when anything was read.
bool applyToConversationCandidates(ModelContext& context, ConversationCandidates& candidates,
                                   const StoreChanges& changes);

// Cached issues with an account, last updated first; each matched by its
// identifier, a blank and its title (`text`).
struct LinearIssueCandidates {
    struct Row {
        qint64 id = 0;
        qint64 updatedAt = 0; // milliseconds since the epoch
        TextSlice text;
        quint32 identifierSize = 0; // the identifier begins `text`, the title follows its blank
        TextSlice issueID;
        qint32 prepared = -1;
    };
    std::vector<Row> rows;
    TextBuffer text;

    LinearIssueRow row(const Row& row, const QString& store) const;
};
LinearIssueCandidates linearIssueCandidates(ModelContext& context);

// Cached pull requests with an account, in GithubPullListOrder; each matched
// by "owner/name #42 title" (`text`).
struct GithubPullCandidates {
    struct Row {
        qint64 id = 0;
        qint64 number = 0;
        qint32 repository = 0; // index into repositoryNames
        TextSlice text;
        quint32 titleAt = 0; // where the title begins in `text`
        qint32 prepared = -1;
    };
    std::vector<Row> rows;
    TextBuffer text;
    std::vector<QString> repositoryNames;

    GithubPullRow row(const Row& row, const QString& store) const;
};
GithubPullCandidates githubPullCandidates(ModelContext& context);

// The first stored match, or none.
Project* projectWithIdentity(ModelContext& context, const QString& identityText);
LinearIssue* linearIssue(ModelContext& context, const QString& issueID);
GithubPullRequest* githubPull(ModelContext& context, const QString& repositoryName, qint64 number);

} // namespace PaletteQueries
