/*
 * Gives the integration tests a fixture with a store, ready-made payloads and a direct query on
 * the store file. The makers derive several fields from one argument, so a test can pick an id or
 * URL and predict the rest. Payloads carry no account; tests wrap them in model objects and set
 * the account there. Save a context before calling sql(), which reads the file and not the objects
 * in memory.
 */
#pragma once

// A temporary store, payload makers and a raw SQLite look at the
// store file (what is really stored, past our own layer).

#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"

#include "TemporaryStore.h"

class IntegrationStore : public TemporaryStore {
protected:
    static GithubRepositoryPayload repository(qint64 id,
                                              const QString& fullName = QStringLiteral("octo/hello")) {
        // The name is the part after the last slash: "octo/hello" gives "hello".
        return {id, fullName.section(QLatin1Char('/'), -1), fullName, false, at(10)};
    }
    static GithubPullRequestPayload pull(const QString& url, const QString& title = QStringLiteral("Fix")) {
        GithubPullRequestPayload payload;
        // A URL ending in /pull/1 gives id PR_1 and number 1; an ending that is not a number gives
        // 0.
        payload.id = QStringLiteral("PR_") + url.section(QLatin1Char('/'), -1);
        payload.number = url.section(QLatin1Char('/'), -1).toLongLong();
        payload.title = title;
        payload.url = url;
        payload.repositoryName = QStringLiteral("octo/hello");
        payload.authorLogin = QStringLiteral("Mona");
        payload.reviewDecision = GithubReviewDecision::approved;
        payload.checkState = GithubCheckState::success;
        return payload;
    }
    static LinearIssuePayload issue(const QString& id) {
        // Values are matched to fields by position, so their order must follow the payload's
        // declaration.
        return {id,
                QStringLiteral("ENG-") + id,
                QStringLiteral("Title ") + id,
                QStringLiteral("Body"),
                2,
                QStringLiteral("High"),
                QStringLiteral("In Progress"),
                QStringLiteral("started"),
                QStringLiteral("#f2c94c"),
                QStringLiteral("ENG"),
                QStringLiteral("Engineering"),
                QStringLiteral("Launch"),
                QStringLiteral("https://linear.app/acme/issue/ENG-") + id,
                at(1),
                at(2)};
    }
    static LinearTeamPayload team(const QString& id,
                                  std::optional<QString> color = QStringLiteral("#5e6ad2")) {
        return {id, QStringLiteral("ENG"), QStringLiteral("Engineering"), std::move(color)};
    }

    // The first column of every row a query gives, as text, straight from the file.
    QStringList sql(const QString& query) const;
};
