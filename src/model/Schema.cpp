#include "model/Schema.h"

#include "model/Agent.h"
#include "model/AgentMessage.h"
#include "model/AgentModel.h"
#include "model/AgentUsage.h"
#include "model/AgentUsageWidgetAccountLink.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/Integration.h"
#include "model/MessageBlock.h"
#include "model/Project.h"
#include "model/ProjectFolderRecord.h"
#include "model/SidebarWidget.h"
#include "model/ToolInvocation.h"
#include "store/StoreStamp.h"

#include <QHash>

#include <string>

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
        &AgentUsageWidgetAccountLink::entityInfo(),
        &ProjectFolderRecord::entityInfo(),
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

// Integration accounts and their cached rows get their attributes. Rows
// stored before keep their identifiers and references; accounts get the kind
// text of their entity, a display name from what they hold, enabled, created
// now; cached rows get empty values and the distant past as dates.
static const char* const integrationAttributes = R"sql(
ALTER TABLE integrations ADD COLUMN created_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE integrations ADD COLUMN display_name TEXT NOT NULL DEFAULT '';
ALTER TABLE integrations ADD COLUMN enabled INTEGER NOT NULL DEFAULT 1;
ALTER TABLE integrations ADD COLUMN kind_string TEXT NOT NULL DEFAULT '';
ALTER TABLE integrations ADD COLUMN last_selected_content TEXT;
ALTER TABLE integrations ADD COLUMN workspace_name TEXT;
ALTER TABLE integrations ADD COLUMN user_name TEXT;
UPDATE integrations SET
  created_at = CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER),
  kind_string = CASE kind WHEN 'GithubIntegration' THEN 'github' WHEN 'LinearIntegration' THEN 'linear' ELSE '' END,
  display_name = CASE kind
    WHEN 'GithubIntegration' THEN 'Github (' || coalesce(username, '') || ')'
    WHEN 'LinearIntegration' THEN 'Linear (' || coalesce(workspace_url_key, '') || ')'
    ELSE '' END,
  last_selected_content = CASE kind WHEN 'GithubIntegration' THEN 'pulls' END;
ALTER TABLE github_repositories ADD COLUMN repository_id INTEGER NOT NULL DEFAULT 0;
ALTER TABLE github_repositories ADD COLUMN name TEXT NOT NULL DEFAULT '';
ALTER TABLE github_repositories ADD COLUMN full_name TEXT NOT NULL DEFAULT '';
ALTER TABLE github_repositories ADD COLUMN is_private INTEGER NOT NULL DEFAULT 0;
ALTER TABLE github_repositories ADD COLUMN pushed_at INTEGER;
ALTER TABLE github_pull_requests ADD COLUMN number INTEGER NOT NULL DEFAULT 0;
ALTER TABLE github_pull_requests ADD COLUMN title TEXT NOT NULL DEFAULT '';
ALTER TABLE github_pull_requests ADD COLUMN url TEXT NOT NULL DEFAULT '';
ALTER TABLE github_pull_requests ADD COLUMN is_draft INTEGER NOT NULL DEFAULT 0;
ALTER TABLE github_pull_requests ADD COLUMN merged INTEGER NOT NULL DEFAULT 0;
ALTER TABLE github_pull_requests ADD COLUMN closed INTEGER NOT NULL DEFAULT 0;
ALTER TABLE github_pull_requests ADD COLUMN repository_name TEXT NOT NULL DEFAULT '';
ALTER TABLE github_pull_requests ADD COLUMN author_username TEXT;
ALTER TABLE github_pull_requests ADD COLUMN author_username_folded TEXT;
ALTER TABLE github_pull_requests ADD COLUMN review_decision_raw TEXT;
ALTER TABLE github_pull_requests ADD COLUMN check_state_raw TEXT;
ALTER TABLE github_pull_requests ADD COLUMN involves_me INTEGER NOT NULL DEFAULT 0;
ALTER TABLE github_pull_requests ADD COLUMN synced_at INTEGER NOT NULL DEFAULT -62135596800000;
ALTER TABLE github_pull_detail_caches ADD COLUMN pull_url TEXT NOT NULL DEFAULT '';
ALTER TABLE github_pull_detail_caches ADD COLUMN body_text TEXT;
ALTER TABLE github_pull_detail_caches ADD COLUMN files_data BLOB NOT NULL DEFAULT x'5b5d';
ALTER TABLE github_pull_detail_caches ADD COLUMN fetched_at INTEGER NOT NULL DEFAULT -62135596800000;
ALTER TABLE linear_issues ADD COLUMN issue_id TEXT NOT NULL DEFAULT '';
ALTER TABLE linear_issues ADD COLUMN identifier TEXT NOT NULL DEFAULT '';
ALTER TABLE linear_issues ADD COLUMN title TEXT NOT NULL DEFAULT '';
ALTER TABLE linear_issues ADD COLUMN description_text TEXT;
ALTER TABLE linear_issues ADD COLUMN state_name TEXT NOT NULL DEFAULT '';
ALTER TABLE linear_issues ADD COLUMN state_color_hex TEXT NOT NULL DEFAULT '';
ALTER TABLE linear_issues ADD COLUMN state_type_raw TEXT NOT NULL DEFAULT '';
ALTER TABLE linear_issues ADD COLUMN priority INTEGER NOT NULL DEFAULT 0;
ALTER TABLE linear_issues ADD COLUMN priority_label TEXT NOT NULL DEFAULT '';
ALTER TABLE linear_issues ADD COLUMN team_key TEXT NOT NULL DEFAULT '';
ALTER TABLE linear_issues ADD COLUMN team_name TEXT NOT NULL DEFAULT '';
ALTER TABLE linear_issues ADD COLUMN project_name TEXT;
ALTER TABLE linear_issues ADD COLUMN url TEXT NOT NULL DEFAULT '';
ALTER TABLE linear_issues ADD COLUMN created_at INTEGER NOT NULL DEFAULT -62135596800000;
ALTER TABLE linear_issues ADD COLUMN updated_at INTEGER NOT NULL DEFAULT -62135596800000;
ALTER TABLE linear_teams ADD COLUMN team_id TEXT NOT NULL DEFAULT '';
ALTER TABLE linear_teams ADD COLUMN "key" TEXT NOT NULL DEFAULT '';
ALTER TABLE linear_teams ADD COLUMN name TEXT NOT NULL DEFAULT '';
ALTER TABLE linear_teams ADD COLUMN color_hex TEXT;
)sql";

// One cached row per natural key: rows stored twice under one key are folded
// into one (pull requests keep the most recently synced, involving the user
// when any copy did, as that never turns back; repositories, teams
// and detail rows the first, which is the one syncs kept updating; issues
// the last, which a later page appended), then unique indexes keep it so.
// An empty key (rows from before the attributes existed) is no key: those
// rows stay as they are.
//
// Pinned views get their attributes: views stored before are untitled, at
// the top, pinned now, with the default filter (GitHub) or every team by
// last update (Linear).
static const char* const cachedKeysAndPinnedViews = R"sql(
UPDATE github_pull_requests SET involves_me = 1 WHERE involves_me = 0 AND url <> '' AND EXISTS (
  SELECT 1 FROM github_pull_requests AS d WHERE d.integration_id = github_pull_requests.integration_id
    AND d.url = github_pull_requests.url AND d.involves_me = 1);
DELETE FROM github_pull_requests WHERE id IN (
  SELECT id FROM (SELECT id, row_number() OVER (
    PARTITION BY integration_id, url ORDER BY synced_at DESC, id) AS n
    FROM github_pull_requests WHERE integration_id IS NOT NULL AND url <> '') WHERE n > 1);
DELETE FROM github_repositories WHERE id IN (
  SELECT id FROM (SELECT id, row_number() OVER (PARTITION BY integration_id, repository_id ORDER BY id) AS n
    FROM github_repositories WHERE integration_id IS NOT NULL AND repository_id <> 0) WHERE n > 1);
DELETE FROM linear_teams WHERE id IN (
  SELECT id FROM (SELECT id, row_number() OVER (PARTITION BY integration_id, team_id ORDER BY id) AS n
    FROM linear_teams WHERE integration_id IS NOT NULL AND team_id <> '') WHERE n > 1);
DELETE FROM linear_issues WHERE id IN (
  SELECT id FROM (SELECT id, row_number() OVER (PARTITION BY integration_id, issue_id ORDER BY id DESC) AS n
    FROM linear_issues WHERE integration_id IS NOT NULL AND issue_id <> '') WHERE n > 1);
DELETE FROM github_pull_detail_caches WHERE id IN (
  SELECT id FROM (SELECT id, row_number() OVER (PARTITION BY pull_url ORDER BY id) AS n
    FROM github_pull_detail_caches WHERE pull_url <> '') WHERE n > 1);
CREATE UNIQUE INDEX github_pull_requests_url ON github_pull_requests(integration_id, url) WHERE url <> '';
CREATE UNIQUE INDEX github_repositories_repository ON github_repositories(integration_id, repository_id)
  WHERE repository_id <> 0;
CREATE UNIQUE INDEX linear_teams_team ON linear_teams(integration_id, team_id) WHERE team_id <> '';
CREATE UNIQUE INDEX linear_issues_issue ON linear_issues(integration_id, issue_id) WHERE issue_id <> '';
CREATE UNIQUE INDEX github_pull_detail_caches_url ON github_pull_detail_caches(pull_url) WHERE pull_url <> '';
ALTER TABLE pinned_items ADD COLUMN custom_title TEXT;
ALTER TABLE pinned_items ADD COLUMN sidebar_order INTEGER NOT NULL DEFAULT 0;
ALTER TABLE pinned_items ADD COLUMN created_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE pinned_items ADD COLUMN repository_full_names TEXT;
ALTER TABLE pinned_items ADD COLUMN involvement TEXT;
ALTER TABLE pinned_items ADD COLUMN state TEXT;
ALTER TABLE pinned_items ADD COLUMN review TEXT;
ALTER TABLE pinned_items ADD COLUMN checks TEXT;
ALTER TABLE pinned_items ADD COLUMN draft TEXT;
ALTER TABLE pinned_items ADD COLUMN team_key TEXT;
ALTER TABLE pinned_items ADD COLUMN team_name TEXT;
ALTER TABLE pinned_items ADD COLUMN sort_order_string TEXT;
UPDATE pinned_items SET created_at = CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER);
UPDATE pinned_items SET repository_full_names = '[]', involvement = 'involved', state = 'open', review = 'any',
  checks = 'any', draft = 'all' WHERE kind = 'GithubPullRequestsPinnedItem';
UPDATE pinned_items SET sort_order_string = 'lastUpdated' WHERE kind = 'LinearIssuesPinnedItem';
)sql";

// Agents may be stored without a path (one added from the settings has none
// until the user sets it): the path becomes nullable, an empty one is kept as
// NULL, and it stays unique among the agents that have one. Only a constraint
// is dropped, so the table is not rebuilt (a rebuild would fire the delete
// rules of its models and conversations): its declared text is rewritten,
// the schema reloaded, and a throwaway table bumps the schema cookie so that
// any other open connection reloads it too.
static const char* const pathlessAgents = R"sql(
PRAGMA writable_schema = ON;
UPDATE sqlite_master SET sql = replace(sql, 'path TEXT NOT NULL UNIQUE', 'path TEXT UNIQUE')
  WHERE type = 'table' AND name = 'agents';
PRAGMA writable_schema = RESET;
PRAGMA writable_schema = OFF;
UPDATE agents SET path = NULL WHERE path = '';
CREATE TABLE schema_cookie_bump (x);
DROP TABLE schema_cookie_bump;
)sql";

// Usage accounts and their lanes get their attributes. An account stored
// before keeps its identifier, from which its kind and key are read back; its
// source is unknown (so it is listed but never fetched until it is added
// again), it is enabled and made now. An account may now be in any number of
// plan-usage widgets: its one widget becomes a row of the link table, whose
// rows go when either end is deleted, and the old column is dropped.
static const char* const usageAccountAttributes = R"sql(
ALTER TABLE agent_usage_widget_accounts ADD COLUMN type_raw TEXT NOT NULL DEFAULT '';
ALTER TABLE agent_usage_widget_accounts ADD COLUMN source_raw TEXT NOT NULL DEFAULT '';
ALTER TABLE agent_usage_widget_accounts ADD COLUMN account_key TEXT NOT NULL DEFAULT '';
ALTER TABLE agent_usage_widget_accounts ADD COLUMN enabled INTEGER NOT NULL DEFAULT 1;
ALTER TABLE agent_usage_widget_accounts ADD COLUMN "order" INTEGER NOT NULL DEFAULT 0;
ALTER TABLE agent_usage_widget_accounts ADD COLUMN name TEXT;
ALTER TABLE agent_usage_widget_accounts ADD COLUMN account_label TEXT;
ALTER TABLE agent_usage_widget_accounts ADD COLUMN plan_label TEXT;
ALTER TABLE agent_usage_widget_accounts ADD COLUMN workspace_label TEXT;
ALTER TABLE agent_usage_widget_accounts ADD COLUMN fetched_at INTEGER;
ALTER TABLE agent_usage_widget_accounts ADD COLUMN spend_used REAL;
ALTER TABLE agent_usage_widget_accounts ADD COLUMN spend_limit REAL;
ALTER TABLE agent_usage_widget_accounts ADD COLUMN spend_currency_code TEXT;
ALTER TABLE agent_usage_widget_accounts ADD COLUMN last_error_kind_raw TEXT;
ALTER TABLE agent_usage_widget_accounts ADD COLUMN last_error_detail TEXT;
ALTER TABLE agent_usage_widget_accounts ADD COLUMN next_attempt_at INTEGER;
ALTER TABLE agent_usage_widget_accounts ADD COLUMN keychain_account TEXT;
ALTER TABLE agent_usage_widget_accounts ADD COLUMN created_at INTEGER NOT NULL DEFAULT 0;
UPDATE agent_usage_widget_accounts SET
  type_raw = CASE WHEN instr(identifier, '/') > 0 THEN substr(identifier, 1, instr(identifier, '/') - 1)
                  ELSE identifier END,
  account_key = CASE WHEN instr(identifier, '/') > 0 THEN substr(identifier, instr(identifier, '/') + 1)
                     ELSE '' END,
  "order" = id,
  created_at = CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER);
ALTER TABLE agent_usage_account_lanes ADD COLUMN lane_id TEXT NOT NULL DEFAULT '';
ALTER TABLE agent_usage_account_lanes ADD COLUMN title TEXT NOT NULL DEFAULT '';
ALTER TABLE agent_usage_account_lanes ADD COLUMN used_percent REAL NOT NULL DEFAULT 0;
ALTER TABLE agent_usage_account_lanes ADD COLUMN resets_at INTEGER;
ALTER TABLE agent_usage_account_lanes ADD COLUMN kind_raw TEXT NOT NULL DEFAULT '';
ALTER TABLE agent_usage_account_lanes ADD COLUMN is_session INTEGER NOT NULL DEFAULT 0;
ALTER TABLE agent_usage_account_lanes ADD COLUMN "order" INTEGER NOT NULL DEFAULT 0;
CREATE TABLE agent_usage_widget_account_links (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES agent_usage_widget_accounts(id) ON DELETE CASCADE,
  widget_id INTEGER NOT NULL REFERENCES sidebar_widgets(id) ON DELETE CASCADE
);
CREATE INDEX agent_usage_widget_account_links_account ON agent_usage_widget_account_links(account_id);
CREATE INDEX agent_usage_widget_account_links_widget ON agent_usage_widget_account_links(widget_id);
INSERT INTO agent_usage_widget_account_links (account_id, widget_id)
  SELECT id, widget_id FROM agent_usage_widget_accounts WHERE widget_id IS NOT NULL ORDER BY id;
DROP INDEX agent_usage_widget_accounts_widget;
ALTER TABLE agent_usage_widget_accounts DROP COLUMN widget_id;
)sql";

// A pull request is its repository and number, not its URL (which changes
// when the repository is renamed or moves). Rows stored twice under one
// repository and number, as a refresh under a new URL left them, are folded
// into the most recently synced copy (involving the user when any copy did,
// as that never turns back); the unique index moves from the URL to the
// pull request's identity. Rows from before the attributes existed (no
// repository name) stay as they are.
static const char* const pullRequestIdentity = R"sql(
UPDATE github_pull_requests SET involves_me = 1 WHERE involves_me = 0 AND repository_name <> '' AND EXISTS (
  SELECT 1 FROM github_pull_requests AS d WHERE d.integration_id = github_pull_requests.integration_id
    AND lower(d.repository_name) = lower(github_pull_requests.repository_name)
    AND d.number = github_pull_requests.number AND d.involves_me = 1);
DELETE FROM github_pull_requests WHERE id IN (
  SELECT id FROM (SELECT id, row_number() OVER (
    PARTITION BY integration_id, lower(repository_name), number ORDER BY synced_at DESC, id DESC) AS n
    FROM github_pull_requests WHERE integration_id IS NOT NULL AND repository_name <> '') WHERE n > 1);
DROP INDEX github_pull_requests_url;
CREATE UNIQUE INDEX github_pull_requests_identity
  ON github_pull_requests(integration_id, lower(repository_name), number) WHERE repository_name <> '';
)sql";

// A conversation's first user message (its title when it has none) and its
// newest one are found through the index in one step, whatever the length
// of the conversation and wherever the message sits in it.
static const char* const userMessagesByConversation = R"sql(
CREATE INDEX conversation_items_conversation_kind ON conversation_items(conversation_id, kind, created_at);
)sql";

// The list of all conversations, the last prompted first, is read in
// index order: a page, and the palette's five latest, take only their rows.
static const char* const conversationsByLastPrompt = R"sql(
CREATE INDEX conversations_last_prompt ON conversations(archived, last_prompt_at, id);
)sql";

// A pull request keeps GitHub's node identifier, which stays when its
// repository is renamed or moves; rows stored before have none until an
// answer brings it, and the store folds the copies a rename left then (no
// stored field tells two copies of one pull request from two pull requests
// before). Titles and names longer than a row shows, as older versions
// stored any answer whole, are cut to that length.
static const char* const pullRequestNodeIdentity = R"sql(
ALTER TABLE github_pull_requests ADD COLUMN node_id TEXT NOT NULL DEFAULT '';
CREATE INDEX github_pull_requests_node ON github_pull_requests(integration_id, node_id) WHERE node_id <> '';
UPDATE github_pull_requests SET title = substr(title, 1, 4096) WHERE length(title) > 4096;
UPDATE github_pull_requests SET author_username = substr(author_username, 1, 4096),
  author_username_folded = substr(author_username_folded, 1, 4096) WHERE length(author_username) > 4096;
UPDATE linear_issues SET title = substr(title, 1, 4096) WHERE length(title) > 4096;
)sql";

// The store's stamp: its identity (moved here from store_metadata) and a
// count that every write transaction advances. Both lie on one small page
// that every transaction writes, so a -wal says by its content whose store
// wrote it and how far that store had come: the start tells the store's own
// -wal from another's, and a current one from one older than the store file.
static const char* const storeStamp = R"sql(
CREATE TABLE store_stamp (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  identity TEXT NOT NULL,
  writes INTEGER NOT NULL
);
INSERT INTO store_stamp (id, identity, writes) SELECT 1, value, 0 FROM store_metadata WHERE key = 'identity';
DELETE FROM store_metadata WHERE key = 'identity';
)sql";

// Which state of the store each write continues: every write transaction
// draws a new random `state` and keeps the one before it in `previous`, so
// the first image of the stamp in a -wal names the exact state of the store
// file it was written over. Two copies of one store part at their first own
// write, whatever their counts.
static const char* const stampStates = R"sql(
ALTER TABLE store_stamp ADD COLUMN state INTEGER;
ALTER TABLE store_stamp ADD COLUMN previous INTEGER;
)sql";

// The folders that were projects, where the built-in agent's commands may
// have written: by the path each was added under and by what it was (device
// and inode as their 64 bits; the kernel's handle of it and its birth time
// in nanoseconds where the file system has them, else empty and 0).
// Nothing refers to them: they stay when their project goes. The projects
// of the store are recorded as the app meets them, when it opens the store.
static const char* const projectFolderRecords = R"sql(
CREATE TABLE project_folder_records (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  path TEXT NOT NULL,
  device INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  born INTEGER NOT NULL DEFAULT 0,
  handle BLOB NOT NULL DEFAULT x'',
  recorded_at INTEGER NOT NULL
);
)sql";

// The newest schema version of any build that wrote the store, which the
// start of each build raises to its own, kept in the stamp's row twice (the
// second inverted, so that one flipped bit leaves it unreadable rather than
// another version): a newer build's store is told from a header whose
// version a bit flipped, which the header alone cannot tell, and is never
// written.
static const char* const newestVersionRecord = R"sql(
ALTER TABLE store_stamp ADD COLUMN newest_version INTEGER;
ALTER TABLE store_stamp ADD COLUMN newest_version_check INTEGER;
)sql";

// Every row any program writes draws a new state of the stamp, as the app's
// own writes do: a -wal written over the state before another program's
// write (a copy's, put back beside the file) no longer names the file's
// state, however few rows that program changed and wherever they lie. And
// the app's writes record the header's page count and schema cookie they
// leave, so what changes the file's structure without a row (a VACUUM, an
// index made) shows against the header. A step that makes a table gives it
// the same three triggers.
static const char* stampOfEveryWriter() {
    static const std::string sql = [] {
        std::string text = "ALTER TABLE store_stamp ADD COLUMN layout TEXT;\n";
        for (const char* table : {"projects",
                                  "agents",
                                  "agent_models",
                                  "conversations",
                                  "conversation_items",
                                  "message_blocks",
                                  "tool_invocations",
                                  "integrations",
                                  "github_repositories",
                                  "github_pull_requests",
                                  "github_pull_detail_caches",
                                  "linear_issues",
                                  "linear_teams",
                                  "pinned_items",
                                  "sidebar_widgets",
                                  "agent_usage_widget_accounts",
                                  "agent_usage_account_lanes",
                                  "store_metadata",
                                  "agent_usage_widget_account_links",
                                  "project_folder_records"})
            for (const char* event : {"insert", "update", "delete"})
                text += std::string("CREATE TRIGGER store_stamp_after_") + event + "_" + table + " AFTER " +
                        event + " ON " + table + " BEGIN " + StoreStamp::rowWrittenSql + "; END;\n";
        return text;
    }();
    return sql.c_str();
}

const std::vector<Migration>& migrations() {
    static const std::vector<Migration> list = {{1, version1},
                                                {2, version2},
                                                {3, integrationAttributes},
                                                {4, cachedKeysAndPinnedViews},
                                                {5, pathlessAgents},
                                                {6, usageAccountAttributes},
                                                {7, pullRequestIdentity},
                                                {8, userMessagesByConversation},
                                                {9, conversationsByLastPrompt},
                                                {10, pullRequestNodeIdentity},
                                                {11, storeStamp},
                                                {12, stampStates},
                                                {13, projectFolderRecords},
                                                {14, newestVersionRecord},
                                                {15, stampOfEveryWriter()}};
    return list;
}

int currentVersion() {
    return migrations().back().version;
}

const StoreSchema& store() {
    static const StoreSchema schema(migrations());
    return schema;
}

} // namespace Schema
