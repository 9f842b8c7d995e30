/*
 * Fills the base fixture's store with integration content, one insert per call. Each helper
 * returns the pointer that the insert gave back, so a test makes an account first and hands it to
 * the helpers that pin views or add issues and pull requests. The account and pin helpers save at
 * once; the issue and pull request helpers can leave the save to a caller that inserts many rows.
 * The base SetUp must have run, since the helpers all work on its main context.
 */
#pragma once

// The palette fixture with integration accounts, pinned views and cached
// issues and pull requests inserted into its store.

#include "PaletteFixture.h"
#include "model/GithubContentFilter.h"
#include "model/GithubPullRequest.h"
#include "model/Integration.h"
#include "model/LinearIssue.h"

class IntegrationContentFixture : public PaletteFixture {
protected:
    // Accounts are created now: each one added is the newest.
    GithubIntegration* addGithub(const QString& username, bool enabled = true) {
        // Without the wait, two accounts added back to back could get the same creation time in
        // milliseconds, and their order would be a tie.
        QThread::msleep(2);
        auto* account = context().insert(std::make_unique<GithubIntegration>(
            std::nullopt, username, GithubIntegrationSelectedContent::pulls));
        account->setEnabled(enabled);
        context().save();
        return account;
    }
    LinearIntegration* addLinear(const QString& workspace, bool enabled = true) {
        QThread::msleep(2);
        // The first argument is the workspace in lower case: "Acme" is passed as "acme" and
        // "Acme".
        auto* account = context().insert(std::make_unique<LinearIntegration>(
            workspace.toLower(), workspace, QStringLiteral("Me"), QStringLiteral("me@example.com")));
        account->setEnabled(enabled);
        context().save();
        return account;
    }
    LinearIssuesPinnedItem* pinIssues(LinearIntegration* account, const QString& team, qint64 sidebarOrder,
                                      const std::optional<QString>& customTitle = std::nullopt) {
        auto* item = context().insert(std::make_unique<LinearIssuesPinnedItem>(
            account, team, team, LinearIssuesSortOrder::lastUpdated, sidebarOrder, customTitle));
        context().save();
        return item;
    }
    GithubPullRequestsPinnedItem* pinPulls(GithubIntegration* account, qint64 sidebarOrder,
                                           const std::optional<QString>& customTitle = std::nullopt) {
        auto* item = context().insert(std::make_unique<GithubPullRequestsPinnedItem>(
            account, GithubContentFilter{}, sidebarOrder, customTitle));
        context().save();
        return item;
    }
    LinearIssue* addIssue(LinearIntegration* account, const QString& identifier, const QString& title,
                          int updatedAt, bool save = true) {
        LinearIssuePayload payload;
        // "ENG-3" gets the id "issue-ENG-3", so a test can build the id again to fetch the row.
        payload.id = QStringLiteral("issue-") + identifier;
        payload.identifier = identifier;
        payload.title = title;
        payload.createdAt = at(0);
        payload.updatedAt = at(updatedAt);
        auto issue = std::make_unique<LinearIssue>(payload);
        if (account)
            issue->setIntegration(account);
        LinearIssue* stored = context().insert(std::move(issue));
        // With `save` false the caller must save the context itself before another context can
        // read the row.
        if (save)
            context().save();
        return stored;
    }
    GithubPullRequest* addPull(GithubIntegration* account, const QString& repository, qint64 number,
                               const QString& title, bool save = true) {
        GithubPullRequestPayload payload;
        // Repository "octo/app1" and number 41 give "pr-octo/app1-41", so ids differ as long as
        // the pair does.
        payload.id = QStringLiteral("pr-%1-%2").arg(repository).arg(number);
        payload.number = number;
        payload.title = title;
        payload.repositoryName = repository;
        auto pull = std::make_unique<GithubPullRequest>(payload, true, at(0));
        if (account)
            pull->setIntegration(account);
        GithubPullRequest* stored = context().insert(std::move(pull));
        if (save)
            context().save();
        return stored;
    }
};
