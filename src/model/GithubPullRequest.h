#pragma once

// The cached copy of one pull request an account has seen in a search.
// Matched by GitHub's node identifier, which stays across renames, or, for
// a row stored before it was kept, by repository (letter case aside) and
// number within the account's rows; the URL is data, as it changes when the
// repository is renamed or moves. Goes with its account. The review decision and check state are
// kept as GitHub writes them.

#include "model/GithubPullRequestPayload.h"
#include "model/IntegrationContent.h"

#include <QDateTime>

class GithubIntegration;

class GithubPullRequest final : public IntegrationContent {
    ZORVAN_ENTITY(GithubPullRequest)
public:
    // A row without integration; the caller sets one and inserts it.
    GithubPullRequest(const GithubPullRequestPayload& payload, bool involvesMe, const QDateTime& syncedAt);
    // An empty row of an account.
    explicit GithubPullRequest(GithubIntegration* integration);

    // GitHub's node identifier; empty on a row no answer has refreshed since
    // it was first kept.
    QString nodeID() const { return m_nodeID; }
    qint64 number() const { return m_number; }
    QString title() const { return m_title; }
    QString url() const { return m_url; }
    bool isDraft() const { return m_isDraft; }
    bool merged() const { return m_merged; }
    bool closed() const { return m_closed; }
    QString repositoryName() const { return m_repositoryName; }
    std::optional<QString> authorUsername() const { return m_authorUsername; }
    // The author's login lower-cased, for matching it without regard to case.
    std::optional<QString> authorUsernameFolded() const { return m_authorUsernameFolded; }
    std::optional<QString> reviewDecisionRaw() const { return m_reviewDecisionRaw; }
    std::optional<QString> checkStateRaw() const { return m_checkStateRaw; }
    // Seen in the search for the account's own involvement; never turns false.
    bool involvesMe() const { return m_involvesMe; }
    QDateTime syncedAt() const { return m_syncedAt; }
    GithubIntegration* integration() const;
    // The state of `checkStateRaw` (exact text), or none.
    std::optional<GithubCheckState> checkState() const;

    void setIntegration(GithubIntegration* integration);
    // Rewrites every field from the payload (clearing author, decision and
    // check state it lacks); `involvesMe` only ever turns true.
    void update(const GithubPullRequestPayload& payload, bool involvesMe, const QDateTime& syncedAt);
    // Records a refresh that brought nothing new for the row.
    void setSyncedAt(const QDateTime& syncedAt);

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    GithubPullRequest() = default;
    void assign(const GithubPullRequestPayload& payload);

    QString m_nodeID;
    qint64 m_number = 0;
    QString m_title;
    QString m_url;
    bool m_isDraft = false;
    bool m_merged = false;
    bool m_closed = false;
    QString m_repositoryName;
    std::optional<QString> m_authorUsername;
    std::optional<QString> m_authorUsernameFolded;
    std::optional<QString> m_reviewDecisionRaw;
    std::optional<QString> m_checkStateRaw;
    bool m_involvesMe = false;
    QDateTime m_syncedAt;
};
