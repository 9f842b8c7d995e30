#include "model/Schema.h"

#include "model/Agent.h"
#include "model/AgentMessage.h"
#include "model/AgentModel.h"
#include "model/AgentUsage.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/Integration.h"
#include "model/MessageBlock.h"
#include "model/Project.h"
#include "model/SidebarWidget.h"
#include "model/ToolInvocation.h"

#include <QHash>

namespace Schema {

const std::vector<const EntityInfo*>& entities() {
    static const std::vector<const EntityInfo*> list = {
        &Project::entityInfo(),
        &Conversation::entityInfo(),
        &ConversationItem::entityInfo(),
        &UserMessage::entityInfo(),
        &AgentMessage::entityInfo(),
        &MessageBlock::entityInfo(),
        &ToolInvocationGroup::entityInfo(),
        &ToolInvocation::entityInfo(),
        &CompactionEvent::entityInfo(),
        &FailureEvent::entityInfo(),
        &Integration::entityInfo(),
        &GithubIntegration::entityInfo(),
        &GithubRepository::entityInfo(),
        &GithubPullRequest::entityInfo(),
        &GithubPullDetailCache::entityInfo(),
        &LinearIntegration::entityInfo(),
        &LinearIssue::entityInfo(),
        &LinearTeam::entityInfo(),
        &PinnedItem::entityInfo(),
        &GithubPullRequestsPinnedItem::entityInfo(),
        &LinearIssuesPinnedItem::entityInfo(),
        &SidebarWidget::entityInfo(),
        &AgentUsageWidget::entityInfo(),
        &Agent::entityInfo(),
        &AgentModel::entityInfo(),
        &AgentUsageWidgetAccount::entityInfo(),
        &AgentUsageAccountLane::entityInfo(),
    };
    return list;
}

const EntityInfo* entity(const QString& name) {
    static const QHash<QString, const EntityInfo*> byName = [] {
        QHash<QString, const EntityInfo*> map;
        for (const EntityInfo* info : entities())
            map.insert(info->name, info);
        return map;
    }();
    return byName.value(name);
}

bool hasKinds(const EntityInfo& root) {
    return &root == &ConversationItem::entityInfo() || &root == &Integration::entityInfo() ||
           &root == &PinnedItem::entityInfo() || &root == &SidebarWidget::entityInfo();
}

// Dates are milliseconds since 1970 (UTC); flags 0/1; text lists JSON arrays.
// Every family table has a `kind` column holding the entity name of the row.
// Rows use AUTOINCREMENT so that the identifier of a deleted row never comes
// to name another row. Delete rules are the foreign keys' ON DELETE.
static const char* const version1 = R"sql(
CREATE TABLE projects (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  path TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expanded_in_sidebar INTEGER NOT NULL DEFAULT 1,
  sidebar_order INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE agents (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  path TEXT NOT NULL UNIQUE,
  type_raw TEXT NOT NULL,
  enabled INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  "order" INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE agent_models (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  slug TEXT NOT NULL,
  "order" INTEGER NOT NULL DEFAULT 0,
  enabled INTEGER NOT NULL DEFAULT 1,
  display_name TEXT NOT NULL,
  efforts TEXT NOT NULL DEFAULT '[]',
  default_effort TEXT,
  supports_thinking INTEGER NOT NULL,
  supports_fast_mode INTEGER NOT NULL,
  context_window_options TEXT NOT NULL DEFAULT '[]',
  default_context_window TEXT,
  prompt_injected_efforts TEXT NOT NULL DEFAULT '[]',
  visibility TEXT NOT NULL,
  refreshed_at INTEGER NOT NULL,
  is_custom INTEGER NOT NULL DEFAULT 0,
  agent_id INTEGER REFERENCES agents(id) ON DELETE CASCADE
);
CREATE INDEX agent_models_agent ON agent_models(agent_id);
CREATE TABLE conversations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  agent_id INTEGER REFERENCES agents(id) ON DELETE SET NULL,
  agent_resumed_session_id TEXT,
  last_used_model_id INTEGER REFERENCES agent_models(id) ON DELETE SET NULL,
  last_used_effort_raw_value TEXT,
  created_at INTEGER NOT NULL,
  last_activity_at INTEGER NOT NULL,
  last_prompt_at INTEGER NOT NULL DEFAULT -62135596800000,
  archived INTEGER NOT NULL DEFAULT 0,
  last_used_tokens INTEGER,
  last_total_processed_tokens INTEGER,
  last_input_tokens INTEGER,
  last_output_tokens INTEGER,
  last_cache_read_tokens INTEGER,
  last_cache_creation_tokens INTEGER,
  last_usage_updated_at INTEGER,
  last_max_tokens INTEGER,
  title TEXT
);
CREATE INDEX conversations_project ON conversations(project_id);
CREATE INDEX conversations_agent ON conversations(agent_id);
CREATE INDEX conversations_last_used_model ON conversations(last_used_model_id);
CREATE TABLE conversation_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  raw_json BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  text TEXT NOT NULL,
  agent_model TEXT,
  provider_message_id TEXT,
  input_tokens INTEGER,
  output_tokens INTEGER,
  cache_read_tokens INTEGER,
  cache_creation_tokens INTEGER,
  used_tokens INTEGER,
  total_processed_tokens INTEGER
);
CREATE INDEX conversation_items_conversation ON conversation_items(conversation_id, created_at);
CREATE INDEX conversation_items_provider_message ON conversation_items(provider_message_id);
CREATE TABLE message_blocks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  text TEXT NOT NULL,
  language TEXT,
  "index" INTEGER NOT NULL,
  kind_raw_value TEXT NOT NULL,
  message_id INTEGER REFERENCES conversation_items(id) ON DELETE CASCADE
);
CREATE INDEX message_blocks_message ON message_blocks(message_id);
CREATE TABLE tool_invocations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  raw_json BLOB NOT NULL,
  text TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  tool_name TEXT NOT NULL,
  tool_call_id TEXT NOT NULL,
  input BLOB,
  output TEXT,
  status_raw_value TEXT NOT NULL,
  completed_at INTEGER,
  parent_group_id INTEGER REFERENCES conversation_items(id) ON DELETE CASCADE
);
CREATE INDEX tool_invocations_group ON tool_invocations(parent_group_id);
CREATE INDEX tool_invocations_call ON tool_invocations(tool_call_id);
CREATE TABLE integrations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  uid TEXT NOT NULL UNIQUE,
  host TEXT,
  username TEXT,
  workspace_url_key TEXT,
  user_email TEXT
);
CREATE TABLE github_repositories (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  integration_id INTEGER REFERENCES integrations(id) ON DELETE CASCADE
);
CREATE INDEX github_repositories_integration ON github_repositories(integration_id);
CREATE TABLE github_pull_requests (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  integration_id INTEGER REFERENCES integrations(id) ON DELETE CASCADE
);
CREATE INDEX github_pull_requests_integration ON github_pull_requests(integration_id);
CREATE TABLE github_pull_detail_caches (
  id INTEGER PRIMARY KEY AUTOINCREMENT
);
CREATE TABLE linear_issues (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  integration_id INTEGER REFERENCES integrations(id) ON DELETE CASCADE
);
CREATE INDEX linear_issues_integration ON linear_issues(integration_id);
CREATE TABLE linear_teams (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  integration_id INTEGER REFERENCES integrations(id) ON DELETE CASCADE
);
CREATE INDEX linear_teams_integration ON linear_teams(integration_id);
CREATE TABLE pinned_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  integration_id INTEGER REFERENCES integrations(id) ON DELETE CASCADE
);
CREATE INDEX pinned_items_integration ON pinned_items(integration_id);
CREATE TABLE sidebar_widgets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  enabled INTEGER NOT NULL,
  sidebar_order INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  kind_string TEXT NOT NULL
);
CREATE TABLE agent_usage_widget_accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  identifier TEXT NOT NULL UNIQUE,
  widget_id INTEGER REFERENCES sidebar_widgets(id) ON DELETE SET NULL
);
CREATE INDEX agent_usage_widget_accounts_widget ON agent_usage_widget_accounts(widget_id);
CREATE TABLE agent_usage_account_lanes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER REFERENCES agent_usage_widget_accounts(id) ON DELETE CASCADE
);
CREATE INDEX agent_usage_account_lanes_account ON agent_usage_account_lanes(account_id);
)sql";

// The store's own facts: `identity`, a random UUID made with the store, which
// persistent identifiers carry so that one from another store resolves to nothing.
static const char* const version2 = R"sql(
CREATE TABLE store_metadata (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

const std::vector<Migration>& migrations() {
    static const std::vector<Migration> list = {{1, version1}, {2, version2}};
    return list;
}

int currentVersion() {
    return migrations().back().version;
}

} // namespace Schema
