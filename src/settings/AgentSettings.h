#pragma once

// The rules of the agents pane, over the window's model context: which
// agents are listed and in what order, which kinds the add menu offers, how a
// drop reorders them, how a typed path is committed, when a page refreshes
// the model list on its own, and which discovered executables are offered.

#include "model/AgentType.h"
#include "runners/DetectedAgent.h"
#include "support/PersistentIdentifier.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

class Agent;
class ModelContext;

namespace AgentSettings {

// The kinds the add menu can offer, in menu order.
inline constexpr std::array<AgentType, 4> addableTypes = {AgentType::codex, AgentType::claude, AgentType::pi,
                                                          AgentType::cursor};
// The path the built-in agent is stored under.
QString builtInPath();
// The MIME type of a dragged agent's identifier (its text form).
QString agentIdMimeType();
// The message under the path field when another agent has the path.
QString pathTakenMessage();

// Every agent but the built-in ones, by order, then oldest first.
std::vector<Agent*> configuredAgents(ModelContext& context);
// Every agent, by order, then oldest first.
std::vector<Agent*> allAgents(ModelContext& context);
// The oldest agent of the built-in kind, none when there is none.
Agent* builtInAgent(ModelContext& context);

// The addable kinds not yet among `agents`, in menu order.
std::vector<AgentType> availableTypes(const std::vector<Agent*>& agents);

// Adds an enabled agent after the configured ones (the built-in agent's
// order does not count) and saves; a failed save is dropped.
void addConfigured(ModelContext& context, AgentType type, const QString& path);

// Moves the dragged agent to the target's place among the configured agents
// and numbers them 0 to n-1, then saves (a failed save is dropped). The
// dragged agent is the one `dragged` names when the drag carries an
// identifier, else the first agent whose path is the first dropped text.
// True when it reordered.
bool reorder(ModelContext& context, const QStringList& items,
             const std::optional<PersistentIdentifier>& dragged, const Agent& target);

struct PathCommit {
    enum class Outcome { unchanged, stored, refused, failed };
    Outcome outcome = Outcome::unchanged;
    QString message; // refused and failed: the text to show
};
// Stores `draft` trimmed as the agent's path when it differs, and saves. A
// path another agent has is refused, the stored path kept.
PathCommit commitPath(ModelContext& context, Agent& agent, const QString& draft);

// Whether an agent's page refreshes its models on its own: a known kind, a
// path (a Claude Code agent needs none) and no models yet.
bool refreshesOnItsOwn(const Agent& agent);

// The detected executables to offer: not the built-in kind, and no
// kind that `agents` already has (at whatever path).
std::vector<DetectedAgent> suggestions(const std::vector<DetectedAgent>& detected,
                                       const std::vector<Agent*>& agents);

} // namespace AgentSettings
