/*
 * Holds a sorted vector of conversation summaries and patches it in place as the store changes.
 * load() replaces the rows, loadMore() and fill() extend them from the last one, and apply() takes
 * the touched rows out and puts their fresh versions back by binary search. Two fields steer this:
 * m_limit caps the rows, and m_complete tells whether the store may hold more after the last one.
 * load() has to run before the others, since they build on the rows and flags it leaves.
 */
#include "model/LiveConversationList.h"

#include "model/Agent.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/ModelContext.h"
#include "model/Project.h"
#include "model/Schema.h"
#include "support/Log.h"

#include <QSet>

#include <algorithm>

namespace {

// Compares root entities, so an id of a sub-entity counts as its whole family. An entity name the
// schema does not know gives false.
bool isA(const PersistentIdentifier& id, const EntityInfo& family) {
    const EntityInfo* entity = Schema::entity(id.entity);
    return entity && &entity->root() == &family.root();
}

} // namespace

LiveConversationList::LiveConversationList(std::optional<PersistentIdentifier> project,
                                           std::optional<qint64> pageSize)
    : m_project(std::move(project)), m_pageSize(pageSize), m_limit(pageSize) {}

LiveConversationList LiveConversationList::latest(std::optional<qint64> pageSize) {
    return LiveConversationList(std::nullopt, pageSize);
}

LiveConversationList LiveConversationList::ofProject(const PersistentIdentifier& project) {
    return LiveConversationList(project, std::nullopt);
}

// Must agree with the order in which read() returns rows: apply() binary-searches m_rows with it.
bool LiveConversationList::listedBefore(const ConversationSummary& a, const ConversationSummary& b) const {
    if (!m_project)
        return ConversationQueries::listedBefore(a, b);
    if (a.createdAt != b.createdAt)
        return a.createdAt > b.createdAt;
    // Equal creation times fall back to the row id, so the order is total: of ids 7 and 9 created
    // together, 9 comes first.
    return a.id.id > b.id.id;
}

bool LiveConversationList::belongs(const ConversationSummary& conversation) const {
    return !conversation.archived && (!m_project || conversation.project == *m_project);
}

std::vector<ConversationSummary> LiveConversationList::read(ModelContext& context,
                                                            std::optional<qint64> count,
                                                            const ConversationSummary* after) const {
    // A project's list ignores `count` and `after`. It has no limit, so fill() returns early and
    // only load() gets here.
    if (m_project)
        return ConversationQueries::openOfProject(context, *m_project);
    return ConversationQueries::latest(context, count, after);
}

void LiveConversationList::load(ModelContext& context) {
    Z_TRACE();
    m_rows = read(context, m_limit, nullptr);
    // Exactly as many rows as asked for leaves the end unknown: with a limit of 50, 49 rows mean
    // complete, while 50 do not.
    m_complete = !m_limit || qint64(m_rows.size()) < *m_limit;
}

void LiveConversationList::loadMore(ModelContext& context) {
    Z_TRACE();
    if (!m_pageSize || !m_limit)
        return;
    *m_limit += *m_pageSize;
    fill(context);
}

void LiveConversationList::fill(ModelContext& context) {
    if (m_complete || !m_limit)
        return;
    // With a limit of 100 and 50 rows held, 50 more are asked for; if 30 come back, the store has
    // run out and m_complete is set.
    const qint64 wanted = *m_limit - qint64(m_rows.size());
    if (wanted <= 0)
        return;
    std::vector<ConversationSummary> more = read(context, wanted, m_rows.empty() ? nullptr : &m_rows.back());
    m_complete = qint64(more.size()) < wanted;
    m_rows.insert(m_rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

bool LiveConversationList::apply(ModelContext& context, const StoreChanges& changes) {
    Z_TRACE();
    const std::vector<ConversationSummary> before = m_rows;
    if (!changes.deleted.isEmpty()) {
        load(context);
        return m_rows != before;
    }
    // The conversations whose rows may read differently now: those saved, those
    // whose first prompt may have come, and those of a saved project or agent.
    QSet<PersistentIdentifier> touched;
    QList<PersistentIdentifier> prompts;
    QSet<qint64> projects, agents;
    for (const QList<PersistentIdentifier>* ids : {&changes.inserted, &changes.updated})
        for (const PersistentIdentifier& id : *ids) {
            if (isA(id, Conversation::entityInfo()))
                touched.insert(id);
            else if (id.entity == UserMessage::entityInfo().name)
                prompts.append(id);
            else if (isA(id, Project::entityInfo()))
                projects.insert(id.id);
            else if (isA(id, Agent::entityInfo()))
                agents.insert(id.id);
        }
    for (const PersistentIdentifier& id : ConversationQueries::holding(context, prompts))
        touched.insert(id);
    // Only rows held here can need this. An agentRowId of 0 matches no agent.
    for (const ConversationSummary& row : m_rows)
        if (projects.contains(row.project.id) || (row.agentRowId != 0 && agents.contains(row.agentRowId)))
            touched.insert(row.id);
    if (touched.isEmpty())
        return false;

    const std::vector<ConversationSummary> fresh = ConversationQueries::withIDs(context, touched.values());
    // Every touched row leaves before any returns, so the search below runs over rows that are
    // still in order. A conversation now archived, or moved to another project, is not put back.
    std::erase_if(m_rows, [&](const ConversationSummary& row) { return touched.contains(row.id); });
    for (const ConversationSummary& conversation : fresh) {
        if (!belongs(conversation))
            continue;
        const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), conversation,
                                         [this](const ConversationSummary& a, const ConversationSummary& b) {
                                             return listedBefore(a, b);
                                         });
        // Past the last row held, while more rows follow in the store: a later page brings it.
        if (at == m_rows.end() && !m_complete)
            continue;
        m_rows.insert(at, conversation);
    }
    // The rows cut off are still in the store, so the list is no longer complete.
    if (m_limit && qint64(m_rows.size()) > *m_limit) {
        m_rows.resize(size_t(*m_limit));
        m_complete = false;
    }
    // Rows that left may have brought the list below its limit.
    fill(context);
    return m_rows != before;
}
