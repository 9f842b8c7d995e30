/*
 * Queries and edits agents through the ModelContext each caller passes in, with no state kept
 * between calls. The configured-agent query is the base of both adding and reordering: one takes
 * the next order number from it, the other renumbers it. Edits change the Agent objects first and
 * then save, catching StoreError around the save, and commitPath alone reports such a failure to
 * its caller. The kind filters work on lists already fetched and never touch the store.
 */
#include "settings/AgentSettings.h"

#include "model/Agent.h"
#include "model/AgentModel.h"
#include "model/ModelContext.h"
#include "store/StoreError.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <algorithm>
#include <set>

namespace {

// "order" is quoted because ORDER is an SQL keyword. Agents with equal order fall back to creation
// time, then id, so the list does not shuffle between fetches.
const QString listOrder = QStringLiteral("\"order\", created_at, id");

// An agent whose type() is empty adds nothing, so it hides no kind from the menu or the
// suggestions.
std::set<AgentType> kindsOf(const std::vector<Agent*>& agents) {
    std::set<AgentType> kinds;
    for (const Agent* agent : agents)
        if (auto kind = agent->type())
            kinds.insert(*kind);
    return kinds;
}

} // namespace

QString AgentSettings::builtInPath() {
    return Agent::builtInPath;
}

QString AgentSettings::agentIdMimeType() {
    return QStringLiteral("application/x-zorvan-agent-id");
}

QString AgentSettings::pathTakenMessage() {
    return QStringLiteral("Another agent already uses this path.");
}

// The comparison is on the raw text, so a row whose raw type matches no known kind is still
// listed.
std::vector<Agent*> AgentSettings::configuredAgents(ModelContext& context) {
    return context.fetch<Agent>(
        {QStringLiteral("type_raw != ?"), {AgentTypes::rawValue(AgentType::zorvan)}, listOrder});
}

std::vector<Agent*> AgentSettings::allAgents(ModelContext& context) {
    return context.fetch<Agent>({{}, {}, listOrder});
}

Agent* AgentSettings::builtInAgent(ModelContext& context) {
    auto found = context.fetch<Agent>({QStringLiteral("type_raw = ?"),
                                       {AgentTypes::rawValue(AgentType::zorvan)},
                                       QStringLiteral("created_at, id"),
                                       1});
    return found.empty() ? nullptr : found.front();
}

// Walking addableTypes keeps menu order whatever the order of `agents`: with pi and codex present,
// the result is claude, cursor.
std::vector<AgentType> AgentSettings::availableTypes(const std::vector<Agent*>& agents) {
    const std::set<AgentType> configured = kindsOf(agents);
    std::vector<AgentType> available;
    for (AgentType type : addableTypes)
        if (!configured.count(type))
            available.push_back(type);
    return available;
}

void AgentSettings::addConfigured(ModelContext& context, AgentType type, const QString& path) {
    Z_TRACE();
    qint64 order = 0;
    const auto listed = configuredAgents(context);
    if (!listed.empty()) {
        // Starts from a real order rather than 0, so negative orders count properly too. Orders 0,
        // 2 and 5 give 6; with no configured agent the new one gets 0.
        qint64 highest = listed.front()->order();
        for (const Agent* agent : listed)
            highest = std::max(highest, agent->order());
        order = highest + 1;
    }
    context.insert(std::make_unique<Agent>(type, path, true, order, QDateTime::currentDateTimeUtc()));
    try {
        context.save();
    } catch (const StoreError&) {
        // Dropped: the context is back at what is stored, and no row appears.
    }
}

bool AgentSettings::reorder(ModelContext& context, const QStringList& items,
                            const std::optional<PersistentIdentifier>& dragged, const Agent& target) {
    Z_TRACE();
    std::vector<Agent*> agents = configuredAgents(context);
    auto source = agents.end();
    // An identifier decides alone: when it matches no configured agent, the dropped text is not
    // tried instead.
    if (dragged) {
        source =
            std::find_if(agents.begin(), agents.end(), [&](Agent* agent) { return agent->id() == *dragged; });
    } else {
        if (items.isEmpty())
            return false;
        const QString path = items.constFirst();
        // Empty text names no agent (several may have no path yet).
        if (path.isEmpty() || path == target.path())
            return false;
        source =
            std::find_if(agents.begin(), agents.end(), [&](Agent* agent) { return agent->path() == path; });
    }
    // Matched by address, so `target` must be one of the objects this fetch returns. The built-in
    // agent is not in the list, so dropping on it returns false.
    auto destination = std::find(agents.begin(), agents.end(), &target);
    if (source == agents.end() || destination == agents.end() || source == destination)
        return false;
    const auto from = source - agents.begin();
    const auto to = destination - agents.begin();
    Agent* moving = agents[from];
    agents.erase(agents.begin() + from);
    // `to` was taken before the erase, so the moved agent ends at the target's old index in either
    // direction. With A, B, C, dropping A on C gives B, C, A, and dropping C on A gives C, A, B.
    // The index stays valid, as `to` is at most the shortened size.
    agents.insert(agents.begin() + to, moving);
    // Agents already at their number are left alone, so only the changed ones are set.
    for (size_t i = 0; i < agents.size(); ++i)
        if (agents[i]->order() != qint64(i))
            agents[i]->setOrder(qint64(i));
    try {
        context.save();
    } catch (const StoreError&) {
        // Dropped, as a failed reorder changes nothing stored.
    }
    return true;
}

AgentSettings::PathCommit AgentSettings::commitPath(ModelContext& context, Agent& agent,
                                                    const QString& draft) {
    Z_TRACE();
    const QString trimmed = draft.trimmed();
    if (trimmed == agent.path())
        return {};
    try {
        // An empty path skips the lookup, since several agents may have none. The agent's own row
        // is excluded by id. The catch below maps the store's uniqueness error on agents.path to
        // the same refusal, in case the clash shows only at the save.
        if (!trimmed.isEmpty() &&
            context.count<Agent>({QStringLiteral("path = ? AND id != ?"), {trimmed, agent.rowId()}}) > 0)
            return {PathCommit::Outcome::refused, pathTakenMessage()};
        agent.setPath(trimmed);
        context.save();
    } catch (const StoreError& error) {
        // The save was rolled back: the agent keeps its stored path.
        if (error.description().contains(QLatin1String("UNIQUE constraint failed: agents.path")))
            return {PathCommit::Outcome::refused, pathTakenMessage()};
        return {PathCommit::Outcome::failed, ErrorText::describe(error)};
    }
    return {PathCommit::Outcome::stored, {}};
}

bool AgentSettings::refreshesOnItsOwn(const Agent& agent) {
    const std::optional<AgentType> kind = agent.type();
    if (!kind)
        return false;
    // Claude is the one kind let through without a path; for the others a path of only spaces
    // counts as none.
    if (*kind != AgentType::claude && agent.path().trimmed().isEmpty())
        return false;
    return agent.models().empty();
}

std::vector<DetectedAgent> AgentSettings::suggestions(const std::vector<DetectedAgent>& detected,
                                                      const std::vector<Agent*>& agents) {
    const std::set<AgentType> configured = kindsOf(agents);
    std::vector<DetectedAgent> offered;
    // Detected order is kept, and two entries of the same unconfigured kind are both offered.
    for (const DetectedAgent& entry : detected)
        if (entry.type != AgentType::zorvan && !configured.count(entry.type))
            offered.push_back(entry);
    return offered;
}
