/*
 * Reads conversations, projects, pinned items, integrations, Linear issues and GitHub pull
 * requests from a context in list order. The conversation, issue and pull lists are compact rows
 * holding offsets (TextSlice) into a shared TextBuffer, which become QString on request.
 * Conversations are read whole or in parts: conversationRanges splits the ids,
 * conversationCandidates reads one range, and mergedConversationCandidates joins the sorted parts.
 * After a save, applyToConversationCandidates brings such a list up to date by rereading the rows
 * it touched. Slices and project slots are positions, so rows can be sorted and moved freely, but
 * joining two lists must renumber both.
 */
#include "model/PaletteQueries.h"

#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/ConversationQueries.h"
#include "model/GithubPullListOrder.h"
#include "model/GithubPullRequest.h"
#include "model/Integration.h"
#include "model/LinearIssue.h"
#include "model/Project.h"
#include "model/Schema.h"
#include "model/SqlValue.h"
#include "support/Log.h"

#include <QSet>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <map>

namespace PaletteQueries {

namespace {

// A text column's stored UTF-8, empty for NULL; valid until the next row.
std::string_view utf8(const Row& row, const char* column) {
    return row.optionalUtf8(column).value_or(std::string_view());
}

std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), size_t(bytes.size())};
}

// One line of plain ASCII, no longer than a title keeps, that neither
// begins nor ends with white space: what Conversation::titleFrom gives of
// it is the text itself.
bool isTrimmedAscii(std::string_view text) {
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    const auto space = [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
    // The empty test must come first, since front() and back() need a character. Bytes are
    // compared with titleLength, which is exact here because text that passes is ASCII, one byte a
    // character.
    return !text.empty() && text.size() <= size_t(Conversation::titleLength) && !space(text.front()) &&
           !space(text.back()) && std::all_of(text.begin(), text.end(), [](char ch) {
               // The cast matters where char is signed: bytes of 0x80 and up would be negative and
               // pass the test. A tab inside the text is accepted; line breaks, vertical tabs and
               // form feeds are not.
               return static_cast<unsigned char>(ch) < 0x80 && (ch < '\n' || ch > '\r');
           });
}

// The list's order, as readConversations sorts it (never prompted last).
bool listedBefore(const ConversationCandidates::Row& a, const ConversationCandidates::Row& b) {
    // Ids are unique, so this is a total order and an unstable sort gives the same list each time.
    // With (prompt time, id) of (500, 3), (500, 8) and (900, 1), the order is id 1, 8, 3.
    if (a.lastPromptAt != b.lastPromptAt)
        return a.lastPromptAt > b.lastPromptAt;
    return a.id > b.id;
}

// Null when nothing was found; otherwise the object stays owned by the context that fetched it.
template <typename T> T* first(std::vector<T*> objects) {
    return objects.empty() ? nullptr : objects.front();
}

// Reads the rows `where` picks (conversations `c`, not archived, with
// their project `p`) into `candidates`, in list order. An untitled
// conversation is named by its oldest prompt, read in the same pass. The
// table is read in its own order and the rows sorted here: for (nearly)
// every row, one pass costs less than walking the list's index and seeking
// each row from it, and sorting the rows costs less than SQLite sorting
// them with their texts.
void readConversations(ModelContext& context, ConversationCandidates& candidates, const QString& where,
                       const std::vector<SqlValue>& arguments,
                       std::vector<ConversationCandidates::Row>& rows) {
    // Stands in for a NULL last_prompt_at, so such rows compare as the oldest and fall to the end.
    const qint64 neverPrompted = Conversation::distantPast().toMSecsSinceEpoch();
    // The kind comes first because its '?' stands in the select list, ahead of those in `where`.
    // Arguments bind by position, so a new '?' in the SQL must keep this order.
    std::vector<SqlValue> bound{UserMessage::entityInfo().name};
    bound.insert(bound.end(), arguments.begin(), arguments.end());
    // The prompt subquery runs just for a NULL title. The inner join leaves out a conversation
    // whose project row is not there.
    context.select(
        QStringLiteral("SELECT c.id, c.project_id, c.created_at, c.last_prompt_at, ") +
            Conversation::titleSourceSql(QStringLiteral("c.title")) +
            QStringLiteral(" AS title, CASE WHEN c.title IS NULL THEN (SELECT ") +
            Conversation::titleSourceSql(QStringLiteral("i.text")) +
            QStringLiteral(
                " FROM conversation_items AS i"
                " WHERE i.conversation_id = c.id AND i.kind = ? ORDER BY i.created_at, i.id LIMIT 1)"
                " END AS prompt, p.name AS project_name"
                " FROM conversations AS c NOT INDEXED JOIN projects AS p ON p.id = c.project_id"
                " WHERE c.archived = 0") +
            where,
        bound, [&](const Row& row) {
            ConversationCandidates::Row read;
            read.id = row.rowId();
            read.lastPromptAt = row.optionalInteger("last_prompt_at").value_or(neverPrompted);
            // Rows carry a small slot number in place of the project's name: the first row of a
            // project adds the name to projectNames, and later rows find the slot by project id.
            const qint64 project = row.reference("project_id");
            auto slot = candidates.projectSlots.constFind(project);
            if (slot == candidates.projectSlots.cend()) {
                slot = candidates.projectSlots.insert(project, qint32(candidates.projectNames.size()));
                candidates.projectNames.push_back(row.text("project_name"));
            }
            read.project = *slot;
            // Most titles are plain ASCII with nothing to trim: copied as read.
            const std::optional<std::string_view> title = row.optionalUtf8("title");
            // A title that is not NULL wins even when it is empty; the prompt is NULL then anyway.
            const std::optional<std::string_view> shown = title ? title : row.optionalUtf8("prompt");
            if (shown && isTrimmedAscii(*shown)) {
                read.title = candidates.text.append(*shown);
            } else {
                // Taken for text that is empty, too long, not ASCII or in need of trimming, and
                // when title and prompt are both NULL. titleFrom then decides the name, as it does
                // outside this list.
                const QByteArray text =
                    Conversation::titleFrom(row.optionalText("title"), row.optionalText("prompt"),
                                            row.date("created_at"))
                        .toUtf8();
                read.title = candidates.text.append(view(text));
            }
            rows.push_back(read);
        });
    // Sorts just the rows given. applyToConversationCandidates passes a separate vector, so the
    // rows already in `candidates` are not disturbed.
    std::sort(rows.begin(), rows.end(), listedBefore);
}

} // namespace

// The position is taken before the text is added, so the slice starts where the new bytes will
// lie. Text goes to the last chunk whole, which is why a slice never spans two chunks.
TextSlice TextBuffer::append(std::string_view text) {
    const TextSlice slice{size(), quint32(text.size())};
    m_chunks.back().append(text);
    return slice;
}

// Joins the pieces into one slice without building a string first. With 100 bytes held, "AB-1", "
// " and "Fix" give {100, 8}.
TextSlice TextBuffer::append(std::initializer_list<std::string_view> pieces) {
    const quint32 at = size();
    for (const std::string_view piece : pieces)
        m_chunks.back().append(piece);
    return {at, size() - at};
}

// Moves the other buffer's chunks behind this one's without copying them into one string. The
// returned shift must be added to `at` of slices made by `other`: when this buffer held 100 bytes,
// a slice at 30 is found at 130.
quint32 TextBuffer::adopt(TextBuffer&& other) {
    const quint32 shift = size();
    for (size_t chunk = 0; chunk < other.m_chunks.size(); ++chunk) {
        m_starts.push_back(shift + other.m_starts[chunk]);
        m_chunks.push_back(std::move(other.m_chunks[chunk]));
    }
    // Gives `other` a fresh state in place of emptied chunks with their old starts.
    other = TextBuffer();
    return shift;
}

// Walks back from the last chunk to the one that starts at or before the slice. With starts 0 and
// 100, a slice at 130 lies 30 bytes into the second chunk. The view points into that chunk and a
// later append may move its bytes, so keep the slice rather than the view.
std::string_view TextBuffer::view(TextSlice slice) const {
    // A few chunks at most: one for each part a list was read in.
    size_t chunk = m_chunks.size() - 1;
    while (slice.at < m_starts[chunk])
        --chunk;
    return std::string_view(m_chunks[chunk]).substr(slice.at - m_starts[chunk], slice.size);
}

QString TextBuffer::text(TextSlice slice) const {
    const std::string_view utf8 = view(slice);
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

PersistentIdentifier ConversationCandidates::id(const Row& row, const QString& store) const {
    return {Conversation::entityInfo().name, row.id, store};
}

ConversationCandidates conversationCandidates(ModelContext& context) {
    Z_TRACE_FREE();
    // The range takes in ids from 0 up, and the count of open conversations serves as the size to
    // reserve.
    return conversationCandidates(
        context, {0, std::numeric_limits<qint64>::max(), size_t(Conversation::countOpen(context))});
}

std::vector<ConversationRange> conversationRanges(ModelContext& context, int parts) {
    Z_TRACE_FREE();
    // Two look-ups; counting the rows would cost a walk of an index.
    qint64 first = 0, last = 0;
    context.select(QStringLiteral("SELECT (SELECT min(id) FROM conversations) AS first,"
                                  " (SELECT max(id) FROM conversations) AS last"),
                   {}, [&](const Row& row) {
                       // In an empty table min and max are NULL and both become 0. The span is
                       // then 1, which gives a single open range.
                       first = row.optionalInteger("first").value_or(0);
                       last = row.optionalInteger("last").value_or(0);
                   });
    const qint64 span = last - first + 1;
    // No more parts than ids in the span, and at least one. The inner max keeps the upper bound
    // from falling below 1, which std::clamp requires.
    parts = int(std::clamp<qint64>(span, 1, std::max(parts, 1)));
    std::vector<ConversationRange> ranges;
    // A range ends one below the start of the next, computed by the same division, so ids are
    // neither skipped nor read twice. Ids 1 to 10 in 3 parts give 0–3, 4–6 and 7 upwards. The
    // expected sizes are 10, 4 and 4: the first part gets the whole span because
    // mergedConversationCandidates adds the other parts' rows to its list.
    for (int part = 0; part < parts; ++part)
        // The first and last ranges are open, so rows added since are not missed.
        ranges.push_back(
            {part == 0 ? 0 : first + span * part / parts,
             part == parts - 1 ? std::numeric_limits<qint64>::max() : first + span * (part + 1) / parts - 1,
             size_t(part == 0 ? span : span / parts + 1)});
    return ranges;
}

ConversationCandidates conversationCandidates(ModelContext& context, const ConversationRange& range) {
    Z_TRACE_FREE();
    ConversationCandidates candidates;
    // Sized once: a list grown by doubling would write each row several times over.
    candidates.rows.reserve(range.expected);
    candidates.text.reserve(range.expected * 48);
    // BETWEEN includes both ends, matching the ranges conversationRanges makes.
    readConversations(context, candidates, QStringLiteral(" AND c.id BETWEEN ? AND ?"),
                      {range.first, range.last}, candidates.rows);
    return candidates;
}

// Takes the parts over and empties them. Each must already be in listedBefore order and no
// conversation may be in two of them, since duplicates are not dropped.
ConversationCandidates mergedConversationCandidates(std::vector<ConversationCandidates> parts) {
    Z_TRACE_FREE();
    if (parts.empty())
        return {};
    // The first part's slices and project slots stay valid as they are; those of the later parts
    // are renumbered to fit.
    ConversationCandidates all = std::move(parts.front());
    // Fresh memory costs a page fault for each page written: the texts stay
    // where they were read, and the list takes every part's rows in one go.
    size_t rowCount = 0;
    for (const ConversationCandidates& part : parts)
        rowCount += part.rows.size();
    all.rows.reserve(rowCount);
    for (size_t at = 1; at < parts.size(); ++at) {
        ConversationCandidates& part = parts[at];
        // The part's texts follow the list's, its projects take the list's slots.
        const quint32 shift = all.text.adopt(std::move(part.text));
        // Maps the part's slots to the list's. If the list has project A at 0 and the part has B
        // at 0 and A at 1, B is added to the list at 1 and slotOf becomes {1, 0}.
        std::vector<qint32> slotOf(part.projectNames.size());
        for (auto it = part.projectSlots.cbegin(); it != part.projectSlots.cend(); ++it) {
            auto slot = all.projectSlots.constFind(it.key());
            if (slot == all.projectSlots.cend()) {
                slot = all.projectSlots.insert(it.key(), qint32(all.projectNames.size()));
                all.projectNames.push_back(part.projectNames[size_t(it.value())]);
            }
            slotOf[size_t(it.value())] = *slot;
        }
        for (ConversationCandidates::Row& row : part.rows) {
            row.title.at += shift;
            row.project = slotOf[size_t(row.project)];
        }
        // Conversations made later are mostly prompted later too, so a part
        // mostly follows the list or goes before it whole; else it is merged in.
        if (!all.rows.empty() && !part.rows.empty() && listedBefore(part.rows.back(), all.rows.front())) {
            // The part's last row sorts before the list's first, so putting the whole part in
            // front keeps the order without comparing further rows.
            all.rows.insert(all.rows.begin(), part.rows.cbegin(), part.rows.cend());
        } else {
            // `middle` is the first row added, or end() for an empty part. Both halves are sorted,
            // so a merge is needed just when that row belongs before its neighbour: prompt times
            // 90, 70 followed by 80, 60 become 90, 80, 70, 60.
            const auto middle = all.rows.insert(all.rows.end(), part.rows.cbegin(), part.rows.cend());
            if (middle != all.rows.begin() && middle != all.rows.end() &&
                listedBefore(*middle, *std::prev(middle)))
                std::inplace_merge(all.rows.begin(), middle, all.rows.end(), listedBefore);
        }
    }
    return all;
}

// Brings the list up to date from what is saved. Returns false when the changes touch none of its
// conversations; true means rows were read again, not that they differ.
bool applyToConversationCandidates(ModelContext& context, ConversationCandidates& candidates,
                                   const StoreChanges& changes) {
    Z_TRACE_FREE();
    // Rows removed by a cascade are not named in the changes, so a deletion cannot be applied row
    // by row and the list is read anew.
    if (!changes.deleted.isEmpty()) {
        candidates = conversationCandidates(context);
        return true;
    }
    // Compares roots, so any kind in the family matches. An entity name the schema does not know
    // matches nothing.
    const auto isA = [](const PersistentIdentifier& id, const EntityInfo& family) {
        const EntityInfo* entity = Schema::entity(id.entity);
        return entity && &entity->root() == &family.root();
    };
    QSet<qint64> touched;
    QList<PersistentIdentifier> prompts;
    QSet<qint32> projects;
    for (const QList<PersistentIdentifier>* ids : {&changes.inserted, &changes.updated})
        for (const PersistentIdentifier& id : *ids) {
            if (isA(id, Conversation::entityInfo()))
                touched.insert(id.id);
            else if (id.entity == UserMessage::entityInfo().name)
                prompts.append(id);
            else if (isA(id, Project::entityInfo()))
                // Its name is read again with its rows.
                if (const auto slot = candidates.projectSlots.constFind(id.id);
                    slot != candidates.projectSlots.cend()) {
                    // Rows still carry the old slot number, so it is kept to find them below.
                    // Dropping the map entry makes the reread add the project under a new slot
                    // with its current name; the old name stays in projectNames so that other slot
                    // numbers still hold.
                    projects.insert(*slot);
                    candidates.projectSlots.erase(slot);
                }
        }
    // A new or changed prompt can alter the name of an untitled conversation, so the conversations
    // that hold the prompts are read again too.
    for (const PersistentIdentifier& id : ConversationQueries::holding(context, prompts))
        touched.insert(id.id);
    for (const ConversationCandidates::Row& row : candidates.rows)
        if (projects.contains(row.project))
            touched.insert(row.id);
    if (touched.isEmpty())
        return false;

    // Kept apart from the list, whose old rows are still in place. The texts do go into the list's
    // own buffer, so the new slices need no shift.
    std::vector<ConversationCandidates::Row> fresh;
    // The ids travel as one JSON array in a single argument, so the SQL stays the same for any
    // number of them.
    readConversations(context, candidates, QStringLiteral(" AND c.id IN (SELECT value FROM json_each(?))"),
                      {QList<qint64>(touched.cbegin(), touched.cend())}, fresh);
    // Removes touched rows whether or not they were read again, which is how a conversation that
    // has been archived leaves the list. It must come before the insertion, or a conversation
    // would be listed twice.
    std::erase_if(candidates.rows,
                  [&](const ConversationCandidates::Row& row) { return touched.contains(row.id); });
    for (const ConversationCandidates::Row& row : fresh) {
        // Erasing and inserting here both keep the list sorted, as lower_bound requires.
        const auto at = std::lower_bound(candidates.rows.begin(), candidates.rows.end(), row, listedBefore);
        candidates.rows.insert(at, row);
    }
    return true;
}

std::vector<ProjectRow> projectRows(ModelContext& context) {
    Z_TRACE_FREE();
    std::vector<ProjectRow> rows;
    const QString store = context.storeIdentity();
    // The closing id settles ties, so projects with equal order and creation time keep a steady
    // place.
    context.select(
        QStringLiteral("SELECT id, path, name FROM projects ORDER BY sidebar_order, created_at DESC, id"), {},
        [&](const Row& row) {
            rows.push_back({{Project::entityInfo().name, row.rowId(), store},
                            Project::storedPath(row.text("path")),
                            row.text("name")});
        });
    return rows;
}

std::vector<PinnedItem*> pinnedItems(ModelContext& context) {
    Z_TRACE_FREE();
    // These are loaded objects owned by the context; its reset() makes the pointers invalid.
    return context.fetch<PinnedItem>({{}, {}, QStringLiteral("sidebar_order, created_at DESC, id")});
}

std::vector<Integration*> enabledIntegrations(ModelContext& context) {
    Z_TRACE_FREE();
    return context.fetch<Integration>(
        {QStringLiteral("enabled = ?"), {true}, QStringLiteral("created_at, id")});
}

// Splits the joined text again by the identifier's length in bytes. For "AB-12 Fix login" that is
// 5, so the title starts at 6, past the space. An empty title is fine: the start then equals the
// length and substr gives an empty view.
LinearIssueRow LinearIssueCandidates::row(const Row& row, const QString& store) const {
    const std::string_view identified = text.view(row.text);
    const std::string_view identifier = identified.substr(0, row.identifierSize);
    const std::string_view title = identified.substr(row.identifierSize + 1);
    return {{LinearIssue::entityInfo().name, row.id, store},
            text.text(row.issueID),
            QString::fromUtf8(identifier.data(), qsizetype(identifier.size())),
            QString::fromUtf8(title.data(), qsizetype(title.size())),
            SqlValue::toDate(row.updatedAt)};
}

LinearIssueCandidates linearIssueCandidates(ModelContext& context) {
    Z_TRACE_FREE();
    LinearIssueCandidates candidates;
    // Uses the same condition as the select below, so the reserved size fits the rows it will
    // return.
    const size_t count = size_t(context.count<LinearIssue>({QStringLiteral("integration_id IS NOT NULL")}));
    candidates.rows.reserve(count);
    candidates.text.reserve(count * 48);
    context.select(QStringLiteral("SELECT id, issue_id, identifier, title, updated_at FROM linear_issues"
                                  " WHERE integration_id IS NOT NULL"),
                   {}, [&](const Row& row) {
                       LinearIssueCandidates::Row read;
                       read.id = row.rowId();
                       read.updatedAt = row.integer("updated_at");
                       // The stored UTF-8 as it is: no text made of it for each row.
                       const std::string_view identifier = utf8(row, "identifier");
                       // The identifier is not searched for later by its space, so one that
                       // contains spaces still splits correctly; identifierSize marks where it
                       // ends.
                       read.text = candidates.text.append({identifier, " ", utf8(row, "title")});
                       read.identifierSize = quint32(identifier.size());
                       read.issueID = candidates.text.append(utf8(row, "issue_id"));
                       candidates.rows.push_back(read);
                   });
    // Sorted here rather than by SQLite, which would sort the texts along.
    std::sort(candidates.rows.begin(), candidates.rows.end(),
              [](const LinearIssueCandidates::Row& a, const LinearIssueCandidates::Row& b) {
                  // Latest update first, then the lower id, which leaves no ties for the unstable
                  // sort.
                  if (a.updatedAt != b.updatedAt)
                      return a.updatedAt > b.updatedAt;
                  return a.id < b.id;
              });
    return candidates;
}

// Takes just the title out of the joined text; repository and number come from their own fields.
GithubPullRow GithubPullCandidates::row(const Row& row, const QString& store) const {
    const std::string_view matched = text.view(row.text);
    const std::string_view title = matched.substr(row.titleAt);
    return {{GithubPullRequest::entityInfo().name, row.id, store},
            repositoryNames[size_t(row.repository)],
            row.number,
            QString::fromUtf8(title.data(), qsizetype(title.size()))};
}

GithubPullCandidates githubPullCandidates(ModelContext& context) {
    Z_TRACE_FREE();
    GithubPullCandidates candidates;
    const size_t count =
        size_t(context.count<GithubPullRequest>({QStringLiteral("integration_id IS NOT NULL")}));
    std::vector<GithubPullCandidates::Row> rows;
    rows.reserve(count);
    candidates.text.reserve(count * 64);
    // std::less<> lets a string_view be looked up without making a std::string for each row. The
    // key is a copy, because the view is valid only until the next row.
    std::map<std::string, qint32, std::less<>> slots;
    context.select(
        QStringLiteral("SELECT id, repository_name, number, title FROM github_pull_requests"
                       " WHERE integration_id IS NOT NULL ORDER BY id"),
        {}, [&](const Row& row) {
            GithubPullCandidates::Row read;
            read.id = row.rowId();
            read.number = row.integer("number");
            // The stored UTF-8 as it is: no text made of it for each row.
            const std::string_view repository = utf8(row, "repository_name");
            auto slot = slots.find(repository);
            if (slot == slots.end()) {
                slot =
                    slots.emplace(std::string(repository), qint32(candidates.repositoryNames.size())).first;
                candidates.repositoryNames.push_back(
                    QString::fromUtf8(repository.data(), qsizetype(repository.size())));
            }
            read.repository = slot->second;
            // "owner/name #42 title", as the row's subtitle and title read.
            char digits[24];
            // A 64-bit number takes at most 20 characters with its sign, so the conversion cannot
            // run out of room. No terminator is written, hence the length from `end`.
            const char* end = std::to_chars(digits, digits + sizeof digits, read.number).ptr;
            const std::string_view number(digits, size_t(end - digits));
            read.text = candidates.text.append({repository, " #", number, " ", utf8(row, "title")});
            // The 3 counts " #" and the space after the number. For "octo/app #42 Fix" that is 8 +
            // 2 + 3 = 13, where "Fix" begins.
            read.titleAt = quint32(repository.size() + number.size() + 3);
            rows.push_back(read);
        });
    // Each name's place found once, not per comparison.
    const QHash<QString, int> rank = GithubPullListOrder::repositoryRanks(
        QList<QString>(candidates.repositoryNames.cbegin(), candidates.repositoryNames.cend()));
    std::vector<int> rankOf;
    rankOf.reserve(candidates.repositoryNames.size());
    // Has the same indexes as repositoryNames, so a row's repository slot leads straight to its
    // rank without hashing a name.
    for (const QString& name : candidates.repositoryNames)
        rankOf.push_back(rank.value(name));
    // Ties in the order read (by id), without the buffer a stable sort takes.
    std::sort(rows.begin(), rows.end(),
              [&](const GithubPullCandidates::Row& a, const GithubPullCandidates::Row& b) {
                  // Groups the pulls by repository rank, then puts higher numbers first within a
                  // repository.
                  const int ra = rankOf[size_t(a.repository)], rb = rankOf[size_t(b.repository)];
                  if (ra != rb)
                      return ra < rb;
                  if (a.number != b.number)
                      return a.number > b.number;
                  return a.id < b.id;
              });
    candidates.rows = std::move(rows);
    return candidates;
}

// Null when no project matches. The fetch is ordered by id, so of several matches the lowest id
// wins.
Project* projectWithIdentity(ModelContext& context, const QString& identityText) {
    Z_TRACE_FREE();
    // Few projects, and the identity is the path's encoded text: compared as such.
    for (Project* project : context.fetch<Project>({{}, {}, QStringLiteral("id")}))
        if (project->identityText() == identityText)
            return project;
    return nullptr;
}

LinearIssue* linearIssue(ModelContext& context, const QString& issueID) {
    Z_TRACE_FREE();
    // Applies the same integration condition as linearIssueCandidates. Should several rows share
    // the issue id, the sort and the limit of 1 pick the lowest row id.
    return first(context.fetch<LinearIssue>(
        {QStringLiteral("issue_id = ? AND integration_id IS NOT NULL"), {issueID}, QStringLiteral("id"), 1}));
}

GithubPullRequest* githubPull(ModelContext& context, const QString& repositoryName, qint64 number) {
    Z_TRACE_FREE();
    // A number is matched together with its repository, as different repositories can use the same
    // one. Null when there is no such row with an integration.
    return first(context.fetch<GithubPullRequest>(
        {QStringLiteral("repository_name = ? AND number = ? AND integration_id IS NOT NULL"),
         {repositoryName, number},
         QStringLiteral("id"),
         1}));
}

} // namespace PaletteQueries
