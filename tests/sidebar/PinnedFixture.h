/*
 * Fills the test store step by step: each add or pin call inserts one object through the shared
 * writer and saves at once, so a context or connection opened afterwards finds it. An account has
 * to be added first, because pull requests, issues and pinned views are all attached to one. The
 * results can then be checked in two ways, through the model in a new context or by counting rows
 * in the database file.
 */
#pragma once

// The sidebar's store with integration accounts, their cached pull requests
// and issues, and pinned views over them.

#include "SidebarFixture.h"
#include "model/Integration.h"
#include "model/LinearIssueModelActor.h"

class PinnedFixture : public SidebarFixture {
protected:
    // Accounts are listed in the order they are added here.
    GithubIntegration* addGithub(const QString& username) {
        // The object is handed over to the writer; the returned pointer is for use only and must
        // not be deleted by the test.
        auto* account = writer->insert(std::make_unique<GithubIntegration>(
            std::nullopt, username, GithubIntegrationSelectedContent::pulls));
        writer->save();
        return account;
    }
    LinearIntegration* addLinear(const QString& workspace) {
        // The lowercased workspace is passed first, so names differing only in case, such as
        // "Acme" and "ACME", share that value.
        auto* account = writer->insert(std::make_unique<LinearIntegration>(
            workspace.toLower(), workspace, QStringLiteral("Ada"), QStringLiteral("ada@example.com")));
        writer->save();
        return account;
    }
    // Only builds the payload and stores nothing. The identifier ends in -1 for every issue, so
    // two issues of team ENG are both "ENG-1" and differ by id.
    static LinearIssuePayload issue(const QString& id, const QString& teamKey) {
        LinearIssuePayload payload;
        payload.id = id;
        payload.identifier = teamKey + QStringLiteral("-1");
        payload.title = id;
        payload.teamKey = teamKey;
        payload.url = QStringLiteral("https://linear.app/x/issue/") + id;
        payload.createdAt = payload.updatedAt = QDateTime::currentDateTimeUtc();
        return payload;
    }
    void addIssue(LinearIntegration* account, const QString& id, const QString& teamKey) {
        // The account is set before the save, so the issue is never stored without it.
        writer->insert(std::make_unique<LinearIssue>(issue(id, teamKey)))->setIntegration(account);
        writer->save();
    }
    // An open pull request that involves the user.
    void addPull(GithubIntegration* account, const QString& repository, qint64 number) {
        GithubPullRequestPayload payload;
        // Joining repository and number, as in "demo/app#7", keeps equal numbers in different
        // repositories apart.
        payload.id = repository + QLatin1Char('#') + QString::number(number);
        payload.number = number;
        payload.title = payload.id;
        payload.url = QStringLiteral("https://github.com/") + repository + QStringLiteral("/pull/") +
                      QString::number(number);
        payload.repositoryName = repository;
        writer->insert(std::make_unique<GithubPullRequest>(payload, true, QDateTime::currentDateTimeUtc()))
            ->setIntegration(account);
        writer->save();
    }
    PinnedItem* pinPulls(GithubIntegration* account, const QStringList& repositories, qint64 order,
                         const std::optional<QString>& customTitle = std::nullopt) {
        GithubContentFilter filter;
        // As a set, repeated names collapse and the order of the list is lost.
        filter.repositoryFullNames = QSet<QString>(repositories.begin(), repositories.end());
        auto* item = writer->insert(
            std::make_unique<GithubPullRequestsPinnedItem>(account, filter, order, customTitle));
        writer->save();
        return item;
    }
    PinnedItem* pinIssues(LinearIntegration* account, const std::optional<QString>& teamKey,
                          const std::optional<QString>& teamName, qint64 order,
                          const std::optional<QString>& customTitle = std::nullopt) {
        // The sort order is fixed here; a test that needs another has to insert its own item.
        auto* item = writer->insert(std::make_unique<LinearIssuesPinnedItem>(
            account, teamKey, teamName, LinearIssuesSortOrder::lastUpdated, order, customTitle));
        writer->save();
        return item;
    }
    // Stored pinned views as "title order", by order.
    QStringList storedPins() {
        // A new context sees what was saved, not changes still pending in the writer.
        auto reader = persistence->makeContext();
        QStringList result;
        // Sorting by id after the order makes the result repeatable when two views share an order.
        // An entry reads like "Bugs 2".
        for (PinnedItem* item : reader->fetch<PinnedItem>({{}, {}, QStringLiteral("sidebar_order, id")}))
            result << item->displayTitle() + QLatin1Char(' ') + QString::number(item->sidebarOrder());
        return result;
    }
    qint64 countOf(const char* table) {
        SQLite::Database raw(dir.filePath(QStringLiteral("data/default.store")).toStdString(),
                             SQLite::OPEN_READONLY);
        // A table name cannot be bound as a parameter, so it is joined into the statement and must
        // be the exact name of an existing table.
        return raw.execAndGet(std::string("SELECT count(*) FROM ") + table).getInt64();
    }
};
