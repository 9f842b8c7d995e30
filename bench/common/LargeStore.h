#pragma once

// The large store the palette and list benchmarks measure, written through
// the model as the app writes it: 10,000 conversations over 200 projects,
// one prompted each minute back from `now` (about a week of day headers),
// half of them titled and half named by their first prompt; with
// `integrations`, a GitHub and a Linear account holding 5,000 pull requests
// and 5,000 issues, and 20 pinned views.

#include "model/Agent.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/GithubContentFilter.h"
#include "model/GithubPullRequest.h"
#include "model/Integration.h"
#include "model/LinearIssue.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <vector>

namespace LargeStore {

inline const QStringList& words() {
    static const QStringList list = {QStringLiteral("crash"), QStringLiteral("sync"),
                                     QStringLiteral("login"), QStringLiteral("refactor"),
                                     QStringLiteral("build"), QStringLiteral("docs")};
    return list;
}

inline void write(Persistence& store, const QDateTime& now, bool integrations) {
    auto writer = store.makeContext();
    auto* agent = writer->insert(
        std::make_unique<Agent>(AgentType::claude, QStringLiteral("/usr/bin/claude"), true, 0, now));
    std::vector<Project*> projects;
    for (int i = 0; i < 200; ++i)
        projects.push_back(writer->insert(std::make_unique<Project>(
            QUrl::fromLocalFile(QStringLiteral("/tmp/bench/project%1").arg(i)),
            QStringLiteral("project%1").arg(i), true, i, now.addDays(-30).addSecs(i))));
    writer->save();
    for (int i = 0; i < 10'000; ++i) {
        const QDateTime at = now.addSecs(-60 * (i + 1));
        // Made when last prompted: a conversation's last prompt starts at its creation.
        auto* conversation =
            writer->insert(std::make_unique<Conversation>(projects[size_t(i % 200)], agent, at, at));
        const QString text =
            QStringLiteral("Fix the %1 in module %2").arg(words()[i % words().size()]).arg(i);
        // Half are titled; the others show their first prompt.
        if (i % 2 == 0)
            conversation->rename(text);
        else
            writer->insert(std::make_unique<UserMessage>(conversation, QByteArray("{}"), text, at));
        if (i % 1000 == 999)
            writer->save();
    }
    writer->save();
    if (!integrations)
        return;
    auto* octo = writer->insert(std::make_unique<GithubIntegration>(std::nullopt, QStringLiteral("octo"),
                                                                    GithubIntegrationSelectedContent::pulls));
    auto* acme = writer->insert(
        std::make_unique<LinearIntegration>(QStringLiteral("acme"), QStringLiteral("Acme"),
                                            QStringLiteral("Me"), QStringLiteral("me@example.com")));
    writer->save();
    for (int i = 0; i < 10; ++i) {
        writer->insert(std::make_unique<LinearIssuesPinnedItem>(
            acme, QStringLiteral("T%1").arg(i), QStringLiteral("T%1").arg(i),
            LinearIssuesSortOrder::lastUpdated, i, std::nullopt));
        writer->insert(std::make_unique<GithubPullRequestsPinnedItem>(octo, GithubContentFilter{}, 10 + i,
                                                                      std::nullopt));
    }
    for (int i = 0; i < 5'000; ++i) {
        LinearIssuePayload issue;
        issue.id = QStringLiteral("issue-%1").arg(i);
        issue.identifier = QStringLiteral("ENG-%1").arg(i);
        issue.title = QStringLiteral("The %1 fails").arg(words()[i % words().size()]);
        issue.createdAt = now.addDays(-60);
        issue.updatedAt = now.addSecs(-i);
        writer->insert(std::make_unique<LinearIssue>(issue))->setIntegration(acme);
        GithubPullRequestPayload pull;
        pull.id = QStringLiteral("PR_%1").arg(i);
        pull.number = i;
        pull.title = QStringLiteral("Speed up %1").arg(words()[(i + 1) % words().size()]);
        pull.repositoryName = QStringLiteral("octo/repo%1").arg(i % 40);
        pull.url = QStringLiteral("https://github.com/%1/pull/%2").arg(pull.repositoryName).arg(i);
        writer->insert(std::make_unique<GithubPullRequest>(pull, true, now))->setIntegration(octo);
        if (i % 1000 == 999)
            writer->save();
    }
    writer->save();
}

} // namespace LargeStore
