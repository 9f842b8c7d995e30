#pragma once

// The client of GitHub's REST and GraphQL APIs for one account, named by its
// host text (GithubHost::text) and user name. Every operation reads the
// account's token from the keychain anew, on a worker thread, then sends its
// requests to the endpoint configured when it was called, through the
// shared HTTP helper with the headers GitHub asks for and a 60 s time-out,
// and turns every failure into a GithubClientError (keychain errors pass as
// they are). A spent rate limit reads as such whatever status it comes
// with; a GraphQL answer keeps the data GitHub could give beside its errors,
// and errors alone fail with GitHub's first message.
//
// The public host ("github.com") talks to the configured API origin
// (Endpoints.githubAPI); any other host is a GitHub Enterprise server,
// reached over HTTPS at "https://<host>/api/v3" and "/api/graphql". Plain
// HTTP is accepted for loopback addresses only.
//
// A client holds only its three values; an operation in flight does not
// use the client object after it has started, so the client may go first.

#include "integrations/GithubClientError.h"
#include "integrations/GithubPullFilePayload.h"
#include "integrations/GithubRepositorySort.h"
#include "integrations/GithubUser.h"
#include "model/GithubPullReference.h"
#include "model/GithubPullRequestPayload.h"
#include "model/GithubRepositoryPayload.h"

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

class GithubClient {
public:
    // The TLS settings every request is sent with (the system's CAs by default).
    using Session = QSslConfiguration;

    struct RepositoryPage {
        QList<GithubRepositoryPayload> repositories;
        std::optional<int> nextPage; // page + 1 when GitHub announces another page
    };
    struct PullRequestPage {
        QList<GithubPullRequestPayload> pullRequests;
        std::optional<QString> nextCursor;
    };
    struct PullRequestDetail {
        std::optional<QString> body;
        QList<GithubPullFilePayload> files; // in answer order, page after page
    };
    struct Answer {
        QByteArray body;
        int status = 0;
        QByteArray link; // the Link header's value
    };

    // GitHub's own cap on the changed files it lists for a pull request.
    static constexpr int maximumPullFiles = 3000;
    static constexpr int pullFilesPerPage = 100;
    static constexpr int referencesPerBatch = 25;

    GithubClient(QString host, QString username, Session session = QSslConfiguration::defaultConfiguration());

    const QString& host() const { return m_host; }
    const QString& username() const { return m_username; }

    // GET /user.
    QCoro::Task<GithubUser> currentUser() const;
    // One page (30) of the user's repositories; `page` counts from 1.
    QCoro::Task<RepositoryPage> repositories(GithubRepositorySort sort, int page) const;
    // One page (30) of a pull-request search; `after` is the previous page's cursor.
    QCoro::Task<PullRequestPage> pullRequests(QString query, std::optional<QString> after) const;
    // The current state of known pull requests, 25 per request; references
    // whose repository name is not "owner/name" are dropped, and with none
    // left nothing is read or sent. In no guaranteed order.
    QCoro::Task<QList<GithubPullRequestPayload>> pullRequests(QList<GithubPullReference> references) const;
    // The description and the changed files of one pull request, both asked
    // for at once; the files are followed through their pages up to
    // maximumPullFiles.
    QCoro::Task<PullRequestDetail> pullRequestDetail(QString owner, QString repo, qint64 number) const;

    // GET /user with `token`, which must belong to `username` (letter case
    // aside). Reads no keychain.
    static QCoro::Task<GithubUser>
    validateCredentials(QString host, QString username, QString token,
                        Session session = QSslConfiguration::defaultConfiguration());
    // The account's token, read on a worker thread so that a keyring that
    // does not answer holds only this call (up to Keychain::timeout), never
    // the caller's event loop; missingToken when none or empty.
    static QCoro::Task<QString> storedToken(QString host, QString username);
    static QString apiBase(const QString& host);
    static QString graphqlBase(const QString& host);
    // One request with GitHub's headers; throws transport or http, never decodes.
    // An address that is neither HTTPS nor loopback HTTP is invalidURL.
    static QCoro::Task<Answer> request(QUrl url, QString token, Session session, QByteArray method,
                                       std::optional<QByteArray> body);
    // "owner/name" (or "/owner/name") cut at the first "/" into two non-empty
    // pieces; the second keeps any further "/".
    static std::optional<std::pair<QString, QString>> ownerAndName(const QString& repositoryName);
    // The rel="next" target of a Link header's value.
    static std::optional<QUrl> nextPageURL(const QByteArray& linkHeader);

private:
    QString m_host;
    QString m_username;
    Session m_session;
};
