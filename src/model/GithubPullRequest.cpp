/*
 * Holds an account's copy of one pull request and moves it between GitHub's answer, memory and the
 * database row. The payload constructor and update() both go through assign(), which copies the
 * payload's fields, while the involvement flag and sync time are set beside it because the payload
 * does not carry them. read() and write() mirror each other column by column and leave the rest to
 * IntegrationContent.
 */
#include "model/GithubPullRequest.h"

#include "model/Conversation.h"
#include "model/Integration.h"
#include "support/Log.h"
#include "support/TextTrim.h"

const EntityInfo& GithubPullRequest::entityInfo() {
    static const EntityInfo info{QStringLiteral("GithubPullRequest"), "github_pull_requests", nullptr,
                                 &GithubPullRequest::makeEmpty};
    return info;
}

GithubPullRequest::GithubPullRequest(const GithubPullRequestPayload& payload, bool involvesMe,
                                     const QDateTime& syncedAt) {
    Z_TRACE();
    assign(payload);
    m_involvesMe = involvesMe;
    m_syncedAt = syncedAt;
}

GithubPullRequest::GithubPullRequest(GithubIntegration* integration)
    : m_syncedAt(Conversation::distantPast()) {
    Z_TRACE();
    setIntegrationBase(integration);
}

// Shared by construction and update. It does not call willChange() itself, so a caller changing an
// existing row must do that first, as update() does.
void GithubPullRequest::assign(const GithubPullRequestPayload& payload) {
    // An answer without an identifier keeps the one already stored; overwriting it would lose the
    // key that survives a repository rename.
    if (!payload.id.isEmpty())
        m_nodeID = payload.id;
    m_number = payload.number;
    m_title = payload.title;
    m_url = payload.url;
    m_isDraft = payload.isDraft;
    m_merged = payload.merged;
    m_closed = payload.closed;
    m_repositoryName = payload.repositoryName;
    m_authorUsername = payload.authorLogin;
    // The optional fields are reset before being filled, so a value missing from the new payload
    // does not survive from the old one. The folded login is derived here together with the plain
    // one, which keeps the two in step.
    m_authorUsernameFolded.reset();
    if (payload.authorLogin)
        m_authorUsernameFolded = payload.authorLogin->toLower();
    m_reviewDecisionRaw.reset();
    if (payload.reviewDecision)
        m_reviewDecisionRaw = GithubReviewDecisions::rawValue(*payload.reviewDecision);
    m_checkStateRaw.reset();
    if (payload.checkState)
        m_checkStateRaw = GithubCheckStates::rawValue(*payload.checkState);
}

GithubIntegration* GithubPullRequest::integration() const {
    // Gives null if the base holds no integration or one of another type, so callers need to check
    // the result.
    return dynamic_cast<GithubIntegration*>(IntegrationContent::integration());
}

std::optional<GithubCheckState> GithubPullRequest::checkState() const {
    if (!m_checkStateRaw)
        return std::nullopt;
    return GithubCheckStates::fromRaw(*m_checkStateRaw);
}

void GithubPullRequest::setIntegration(GithubIntegration* integration) {
    Z_TRACE();
    setIntegrationBase(integration);
}

void GithubPullRequest::update(const GithubPullRequestPayload& payload, bool involvesMe,
                               const QDateTime& syncedAt) {
    Z_TRACE();
    // Must precede assign(), which starts overwriting the fields at once.
    willChange();
    assign(payload);
    // A repository search passes false merely because it did not ask about involvement, so false
    // leaves an earlier true in place.
    if (involvesMe)
        m_involvesMe = true;
    m_syncedAt = syncedAt;
}

void GithubPullRequest::setSyncedAt(const QDateTime& syncedAt) {
    // The qualifier is needed because this class's own assign(payload) hides the base class's
    // function of that name.
    Model::assign(m_syncedAt, syncedAt);
}

void GithubPullRequest::read(const Row& row) {
    m_nodeID = row.text("node_id");
    m_number = row.integer("number");
    // A missing title becomes empty text, whereas the author columns further down stay optional,
    // so "no author" remains distinct from an empty name.
    m_title = TextTrim::clippedUtf8(row.optionalUtf8("title").value_or(std::string_view()));
    m_url = row.text("url");
    m_isDraft = row.boolean("is_draft");
    m_merged = row.boolean("merged");
    m_closed = row.boolean("closed");
    m_repositoryName =
        TextTrim::clippedUtf8(row.optionalUtf8("repository_name").value_or(std::string_view()));
    m_authorUsername = TextTrim::clippedUtf8(row.optionalUtf8("author_username"));
    m_authorUsernameFolded = TextTrim::clippedUtf8(row.optionalUtf8("author_username_folded"));
    m_reviewDecisionRaw = row.optionalText("review_decision_raw");
    m_checkStateRaw = row.optionalText("check_state_raw");
    m_involvesMe = row.boolean("involves_me");
    m_syncedAt = row.date("synced_at");
    // The base class reads its own columns here, matched by the base call at the end of write();
    // dropping either would lose its part of the row.
    IntegrationContent::read(row);
}

void GithubPullRequest::write(RowWriter& w) const {
    w.set("node_id", m_nodeID);
    w.set("number", m_number);
    w.set("title", m_title);
    w.set("url", m_url);
    w.set("is_draft", m_isDraft);
    w.set("merged", m_merged);
    w.set("closed", m_closed);
    w.set("repository_name", m_repositoryName);
    w.set("author_username", m_authorUsername);
    w.set("author_username_folded", m_authorUsernameFolded);
    w.set("review_decision_raw", m_reviewDecisionRaw);
    w.set("check_state_raw", m_checkStateRaw);
    w.set("involves_me", m_involvesMe);
    w.set("synced_at", m_syncedAt);
    IntegrationContent::write(w);
}
