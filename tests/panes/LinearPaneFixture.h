/*
 * Gives a test an account, helpers to build issues and teams, and a handler that reads the test's
 * members on each request, so an answer can be changed between two syncs. Data gets into the store
 * in two ways: the store helpers write it directly, without a request, while the answered issues
 * and teams arrive only when the code under test syncs. The helpers depend on SetUp, which opens
 * the store and saves the account that their rows are attached to.
 */
#pragma once

// A store in a temporary folder with one Linear account whose API key is in
// the keychain, and a loopback stand-in for Linear's GraphQL endpoint that
// records every request and answers from the issues and teams set here.

#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"
#include "support/Keychain.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

class LinearPaneFixture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        persistence = Persistence::setup(dir.filePath(QStringLiteral("default.store")));
        // Has to be in place before anything syncs, or the request would not go to the loopback
        // server.
        AppSettings().setValue(QLatin1String(Endpoints::linearGraphQL),
                               server.url(QStringLiteral("/graphql")).toString());
        // Filed under the same workspace and email as the account below. TearDown needs the same
        // pair to remove it.
        Keychain::setLinearAPIKey(QStringLiteral("lin_api_secret"), workspace(), email());
        auto context = persistence->makeContext();
        auto* account = context->insert(std::make_unique<LinearIntegration>(
            workspace(), QStringLiteral("Acme"), QStringLiteral("Ada"), email()));
        context->save();
        // Kept as an identifier because the object belongs to this local context; the helpers look
        // the account up again in their own.
        linear = account->id();
        server.setHandler([this](const LocalHttpServer::Request& request) { return answer(request); });
    }
    void TearDown() override {
        AppSettings().remove(QLatin1String(Endpoints::linearGraphQL));
        Keychain::removeLinearAPIKey(workspace(), email());
    }

    static QString workspace() { return QStringLiteral("acme"); }
    static QString email() { return QStringLiteral("ada@acme.io"); }
    // Counts from a fixed base in UTC, so at(60) is one minute after at(0) whatever the clock and
    // time zone of the machine.
    static QDateTime at(int seconds) {
        return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds, Qt::UTC);
    }

    // Mind the order: updated comes before created in the arguments but after it in the payload.
    // For example, issue(3, 1, 40, 9) has priority 1 with the label P1, was updated at offset 40
    // and created at offset 9. State, team and colour are the same for every issue, so a test that
    // needs others changes them on the returned value.
    static LinearIssuePayload issue(int n, int priority = 0, int updated = 0, int created = 0) {
        const QString id = QString::number(n);
        return {QStringLiteral("issue-") + id,
                QStringLiteral("ENG-") + id,
                QStringLiteral("Issue ") + id,
                std::nullopt,
                double(priority),
                priority == 0 ? QStringLiteral("No priority") : QStringLiteral("P%1").arg(priority),
                QStringLiteral("Todo"),
                QStringLiteral("unstarted"),
                QStringLiteral("#e2e2e2"),
                QStringLiteral("ENG"),
                QStringLiteral("Engineering"),
                std::nullopt,
                QStringLiteral("https://linear.app/acme/issue/ENG-") + id,
                at(created),
                at(updated)};
    }

    // Stores issues of the account, as a sync would.
    QList<PersistentIdentifier> store(const QList<LinearIssuePayload>& payloads) {
        auto context = persistence->makeContext();
        auto* account = context->object<LinearIntegration>(linear);
        QList<LinearIssue*> rows;
        for (const LinearIssuePayload& payload : payloads) {
            auto* row = context->insert(std::make_unique<LinearIssue>(payload));
            row->setIntegration(account);
            rows.append(row);
        }
        // One save covers all rows. The ids come back in the order of the payloads, so ids[0]
        // belongs to payloads[0]; pointers would be of no use, as the context ends with this call.
        context->save();
        QList<PersistentIdentifier> ids;
        for (LinearIssue* row : rows)
            ids.append(row->id());
        return ids;
    }
    // Writes to the store alone. The answered teams are unchanged, so a later sync still gets
    // whatever is set there.
    PersistentIdentifier storeTeam(const QString& id, const QString& key, const QString& name,
                                   std::optional<QString> color = std::nullopt) {
        auto context = persistence->makeContext();
        auto* row = context->insert(std::make_unique<LinearTeam>(LinearTeamPayload{id, key, name, color}));
        row->setIntegration(context->object<LinearIntegration>(linear));
        context->save();
        return row->id();
    }

    // The stand-in's answer: the issue page or the teams set below, or `failWith`.
    LocalHttpServer::Response answer(const LocalHttpServer::Request& request) {
        // Checked first, so requests for issues and for teams fail alike. The message in the body
        // is the same for every status.
        if (failWith)
            return LocalHttpServer::Response::json(*failWith,
                                                   R"({"errors":[{"message":"Authentication required"}]})");
        nlohmann::json data;
        // The text of the document decides: a body without this word is answered as a request for
        // teams.
        if (request.body.contains("assignedIssues")) {
            // Paged as Linear pages: `first` issues after the cursor (an
            // index here), descriptions unless left out by the document.
            const nlohmann::json sent = nlohmann::json::parse(request.body.toStdString());
            const nlohmann::json variables = sent.value("variables", nlohmann::json::object());
            // With 120 issues and no page size sent, the pages are 0 to 49, 50 to 99 and 100 to
            // 119, with the end cursors 50, 100 and 120. If after is sent it must be a string,
            // since get throws on a null.
            const qsizetype from =
                variables.contains("after") ? std::stoi(variables["after"].get<std::string>()) : 0;
            const qsizetype end = std::min(answeredIssues.size(), from + variables.value("first", 50));
            nlohmann::json nodes = nlohmann::json::array();
            for (const LinearIssuePayload& p : answeredIssues.mid(from, end - from)) {
                // The project is sent as null even when the payload has a projectName, so an issue
                // with a project has to be put in through store.
                nodes.push_back(
                    {{"id", p.id.toStdString()},
                     {"identifier", p.identifier.toStdString()},
                     {"title", p.title.toStdString()},
                     {"priority", p.priority},
                     {"priorityLabel", p.priorityLabel.toStdString()},
                     {"state",
                      {{"name", p.stateName.toStdString()},
                       {"type", p.stateTypeRaw.toStdString()},
                       {"color", p.stateColor.toStdString()}}},
                     {"team", {{"key", p.teamKey.toStdString()}, {"name", p.teamName.toStdString()}}},
                     {"project", nullptr},
                     {"url", p.url.toStdString()},
                     {"createdAt", p.createdAt.toString(Qt::ISODateWithMs).toStdString()},
                     {"updatedAt", p.updatedAt.toString(Qt::ISODateWithMs).toStdString()}});
                // A missing key and a null are kept apart: the key is left out when descriptions
                // were not asked for, and is null for an issue that has none.
                if (variables.value("withDescription", true))
                    nodes.back()["description"] =
                        p.description ? nlohmann::json(p.description->toStdString()) : nlohmann::json();
            }
            // The end cursor is sent on the last page too, so hasNextPage is what tells the client
            // to stop.
            const nlohmann::json pageInfo = {{"hasNextPage", end < answeredIssues.size()},
                                             {"endCursor", std::to_string(end)}};
            const nlohmann::json connection = {{"pageInfo", pageInfo}, {"nodes", nodes}};
            data = {{"viewer", {{"assignedIssues", connection}}}};
        } else {
            // The teams are passed on as they stand, so a test fills in nodes that already have
            // the form of the answer.
            data = {{"teams", {{"nodes", answeredTeams}}}};
        }
        return LocalHttpServer::Response::json(
            200, QByteArray::fromStdString(nlohmann::json{{"data", data}}.dump()));
    }

    // Goes by the same word as answer does, and counts failed requests as well.
    int issueRequests() const {
        int count = 0;
        for (const LocalHttpServer::Request& request : server.requests())
            count += request.body.contains("assignedIssues") ? 1 : 0;
        return count;
    }
    // Waits (running the event loop) until `condition` holds; false after a
    // minute: a 9 MB answer is parsed in seconds alone, but far slower on a
    // machine busy with other work.
    template <typename F> static bool settle(F condition) { return QTest::qWaitFor(condition, 60000); }

    QTemporaryDir dir;
    std::shared_ptr<Persistence> persistence;
    LocalHttpServer server;
    PersistentIdentifier linear;
    QList<LinearIssuePayload> answeredIssues;
    // Starts as an array because a default json value is null, and no teams should be sent as an
    // empty list.
    nlohmann::json answeredTeams = nlohmann::json::array();
    // While set, every request is answered with this status; reset() lets requests succeed again.
    std::optional<int> failWith;
};
