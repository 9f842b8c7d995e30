/*
 * Lets a test decide what the server says by setting plain members, which the request handler
 * reads afresh for each request. SetUp directs the endpoint setting to the server, stores the
 * token and saves the account; TearDown takes the setting and the token away so that they do not
 * outlive the test. The request counters work on the server's record and tell a search from a
 * look-up by its variables. The same pull descriptions feed both the cached rows and the served
 * answers, with matching identifiers and links.
 */
#pragma once

// A store in a temporary folder holding one GitHub account, and a loopback
// GitHub (reached through the Endpoints.githubAPI setting) that serves the
// pull-request search in pages, the batch look-up of cached pull requests
// and the user's repositories, recording every request. A token for the
// account is kept in the (test session's) keychain.

#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "model/GithubPullRequestModelActor.h"
#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"
#include "support/Keychain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

class GithubPaneFixture : public testing::Test {
protected:
    struct Pull {
        QString repository;
        int number;
        QString title;
        std::optional<QString> checkState;
    };
    struct Repository {
        QString fullName;
        bool isPrivate = false;
        std::optional<QString> pushedAt;
    };

    // Test mode makes QStandardPaths report test locations, so it is switched on before anything
    // else. A failed ASSERT ends SetUp early and the test body is skipped, but TearDown still
    // runs.
    void SetUp() override {
        QStandardPaths::setTestModeEnabled(true);
        ASSERT_TRUE(dir.isValid());
        persistence = Persistence::setup(dir.filePath(QStringLiteral("default.store")));
        AppSettings().setValue(QLatin1String(Endpoints::githubAPI), server.url().toString());
        Keychain::setGithubToken(QStringLiteral("tok"), QStringLiteral("github.com"), user);
        // A reply from route takes precedence, even over failWith, which is applied inside answer.
        // The argument of value_or is evaluated in either case, so answer runs even when route has
        // replied; it is const and changes nothing in the fixture.
        server.setHandler([this](const LocalHttpServer::Request& request) {
            LocalHttpServer::Response response =
                route ? route(request).value_or(answer(request)) : answer(request);
            if (delayMs) {
                // Keeps the first chunk of the body and gives it the delay. Because delayMs is
                // read when the request is handled, changing it in the middle of a test affects
                // later requests only.
                const QByteArray body = response.body.isEmpty() ? QByteArray() : response.body.first().bytes;
                response.body = {{body, delayMs}};
            }
            return response;
        });
        auto context = persistence->makeContext();
        auto* integration = context->insert(
            std::make_unique<GithubIntegration>(std::nullopt, user, GithubIntegrationSelectedContent::pulls));
        // Has to be saved here, since the tests look the account up from other contexts.
        context->save();
        account = integration->id();
    }
    // Host and user must be the same pair as in SetUp, or the token would stay in the keychain.
    void TearDown() override {
        AppSettings().remove(QLatin1String(Endpoints::githubAPI));
        Keychain::removeGithubToken(QStringLiteral("github.com"), user);
    }

    // `count` pull requests of "octo/repo<i % repositories>" numbered from `first`.
    static QList<Pull> pulls(int first, int count, int repositories = 1) {
        QList<Pull> result;
        // With pulls(1, 4, 2), repo0 gets numbers 1 and 3 and repo1 gets 2 and 4. The number of
        // repositories is a divisor and must not be 0.
        for (int i = 0; i < count; ++i)
            result.append({QStringLiteral("octo/repo%1").arg(i % repositories), first + i,
                           QStringLiteral("Pull %1").arg(first + i), std::nullopt});
        return result;
    }
    // Search pages of the given sizes, cursors "c1", "c2", …
    void servePages(const QList<int>& sizes) {
        // Replaces any earlier pages. Numbers run on from page to page, so {30, 5} gives 1 to 30
        // and 31 to 35, and no pull appears twice.
        pages.clear();
        int number = 1;
        for (int size : sizes) {
            pages.append(pulls(number, size));
            number += size;
        }
    }
    // Rows already cached for the account, last synced at `syncedAt`.
    void cache(const QList<Pull>& list, const QDateTime& syncedAt) {
        QList<GithubPullRequestPayload> payloads;
        for (const Pull& pull : list) {
            GithubPullRequestPayload payload;
            // The same form as in node, so a cached pull and a served one with the same number
            // carry the same identifier.
            payload.id = QStringLiteral("PR_%1").arg(pull.number);
            payload.number = pull.number;
            payload.title = pull.title;
            payload.url = urlOf(pull);
            payload.repositoryName = pull.repository;
            if (pull.checkState)
                payload.checkState = GithubCheckStates::fromRaw(*pull.checkState);
            payloads.append(payload);
        }
        GithubPullRequestModelActor actor(persistence);
        // Awaited so that the rows are stored before the test goes on.
        TestSupport::await(actor.store(payloads, {}, account, false, syncedAt));
    }
    // The search requests (GraphQL with a query) sent so far.
    int searchRequests() const { return requestsWith("q"); }
    // Takes any POST whose variables lack q for a look-up. Requests answered with an error count
    // as well, because the server's record is what is counted.
    int lookupRequests() const {
        int count = 0;
        for (const auto& request : server.requests())
            if (request.method == "POST" &&
                !nlohmann::json::parse(request.body.toStdString())["variables"].contains("q"))
                ++count;
        return count;
    }
    int repositoryRequests() const {
        int count = 0;
        for (const auto& request : server.requests())
            if (request.target.startsWith("/user/repos"))
                ++count;
        return count;
    }

    // Runs the event loop until `done` holds (or `ms` pass); whether it holds.
    static bool until(const std::function<bool()>& done, int ms = 20000) {
        QElapsedTimer clock;
        clock.start();
        // Each pass handles pending events for at most 10 ms and then tests the condition again.
        // The condition is called once more for the result, so it should have no side effects.
        while (!done() && clock.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }

    static QString urlOf(const Pull& pull) {
        return QStringLiteral("https://github.com/%1/pull/%2").arg(pull.repository).arg(pull.number);
    }

    // Members are destroyed in reverse order, so the server and the fixture's reference to the
    // store go before the folder is removed.
    QTemporaryDir dir;
    std::shared_ptr<Persistence> persistence;
    LocalHttpServer server;
    PersistentIdentifier account;
    const QString user = QStringLiteral("octo");
    QList<QList<Pull>> pages;       // the search's pages, in order
    QList<Pull> known;              // what the batch look-up finds (besides the pages)
    QList<Repository> repositories; // /user/repos, one page
    int failWith = 0;               // a status for every request, when not 0
    // Answers a request before the stand-in does (none: the stand-in answers).
    std::function<std::optional<LocalHttpServer::Response>(const LocalHttpServer::Request&)> route;
    int delayMs = 0; // how long each answer waits

private:
    // Looks for the presence of a variable, not its value. A POST body has to be JSON, as parse
    // throws otherwise; without any variables, contains is false and the request does not count
    // here.
    int requestsWith(const char* variable) const {
        int count = 0;
        for (const auto& request : server.requests())
            if (request.method == "POST" &&
                nlohmann::json::parse(request.body.toStdString())["variables"].contains(variable))
                ++count;
        return count;
    }

    // Serves each pull as open and unmerged with null commits, and ignores its checkState. A test
    // that needs a row with a check state puts it in through cache.
    static nlohmann::json node(const Pull& pull) {
        return {{"id", "PR_" + std::to_string(pull.number)},
                {"number", pull.number},
                {"title", pull.title.toStdString()},
                {"url", urlOf(pull).toStdString()},
                {"isDraft", false},
                {"merged", false},
                {"closed", false},
                {"repository", {{"nameWithOwner", pull.repository.toStdString()}}},
                {"author", {{"login", "octo"}}},
                {"reviewDecision", nullptr},
                {"commits", nullptr}};
    }

    LocalHttpServer::Response answer(const LocalHttpServer::Request& request) const {
        // Comes first so that the search, the look-up and the repository list all fail alike.
        if (failWith)
            return LocalHttpServer::Response::json(failWith, R"({"message":"Bad credentials"})");
        if (request.method == "POST") {
            const auto variables = nlohmann::json::parse(request.body.toStdString())["variables"];
            nlohmann::json data;
            if (variables.contains("q")) {
                // The digits of the cursor are the index of the page it leads to: no cursor gives
                // page 0, and c3 gives index 3, the fourth page. The search text is not looked at,
                // so every filter gets the same pages.
                int page = 0;
                if (variables.contains("after") && variables["after"].is_string())
                    page = std::stoi(variables["after"].get<std::string>().substr(1));
                nlohmann::json nodes = nlohmann::json::array();
                // Past the end, value yields an empty list, so a test that set no pages gets an
                // empty result.
                for (const Pull& pull : pages.value(page))
                    nodes.push_back(node(pull));
                // With four pages, page 0 ends with cursor c1 and page 3 with a null one.
                const bool more = page + 1 < pages.size();
                data["search"] = {{"pageInfo",
                                   {{"hasNextPage", more},
                                    {"endCursor", more ? nlohmann::json("c" + std::to_string(page + 1))
                                                       : nlohmann::json(nullptr)}}},
                                  {"nodes", nodes}};
            } else {
                data = nlohmann::json::object();
                // A look-up sends three variables for each pull, o, n and p followed by its index.
                // Nine variables therefore mean three pulls, answered under a0, a1 and a2.
                for (size_t i = 0; i < variables.size() / 3; ++i) {
                    const std::string n = std::to_string(i);
                    const QString repository = QString::fromStdString(
                        variables["o" + n].get<std::string>() + "/" + variables["n" + n].get<std::string>());
                    const int number = variables["p" + n].get<int>();
                    // Stays null for a pull that is not in the known list. The search pages are
                    // not consulted here.
                    data["a" + n] = nullptr;
                    for (const Pull& pull : known)
                        if (pull.repository == repository && pull.number == number)
                            data["a" + n] = {{"pullRequest", node(pull)}};
                }
            }
            return LocalHttpServer::Response::json(
                200, QByteArray::fromStdString(nlohmann::json{{"data", data}}.dump()));
        }
        // Any request that is not a POST ends up here, whatever its path.
        nlohmann::json list = nlohmann::json::array();
        int id = 1;
        // The short name is what follows the first slash, so octo/repo0 gives repo0. The ids count
        // up from 1 in list order.
        for (const Repository& repository : repositories)
            list.push_back(
                {{"id", id++},
                 {"name", repository.fullName.section(QLatin1Char('/'), 1).toStdString()},
                 {"full_name", repository.fullName.toStdString()},
                 {"private", repository.isPrivate},
                 {"pushed_at", repository.pushedAt ? nlohmann::json(repository.pushedAt->toStdString())
                                                   : nlohmann::json(nullptr)}});
        return LocalHttpServer::Response::json(200, QByteArray::fromStdString(list.dump()));
    }
};
