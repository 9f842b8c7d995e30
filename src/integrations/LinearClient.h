#pragma once

// The client of Linear's GraphQL API for one workspace and one user. Every
// operation reads the workspace's personal API key from the keychain anew,
// on a worker thread, then posts one GraphQL document to the endpoint
// configured when it was called (Endpoints.linearGraphQL, HTTPS, or plain
// HTTP to a loopback address) with a 60 s time-out, and turns every failure
// into a LinearClientError (keychain errors pass as they are). Nothing is
// retried. An answer keeps the data Linear could give beside its errors
// (null nodes are left out); errors alone fail with Linear's first message,
// and its rate limit reads as such whatever status it comes with.
//
// A client holds only its three values; an operation in flight does not
// use the client object after it has started, so the client may go first.

#include "integrations/LinearClientError.h"
#include "model/LinearIssuePayload.h"
#include "model/LinearTeamPayload.h"
#include "support/JsonReader.h"

#include <QDateTime>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

struct LinearViewer {
    QString id;
    QString name;
    QString email;
    friend bool operator==(const LinearViewer&, const LinearViewer&) = default;
};

struct LinearOrganization {
    QString id;
    QString name;
    QString urlKey;
    friend bool operator==(const LinearOrganization&, const LinearOrganization&) = default;
};

// Who a key belongs to: names the workspace and the user when one is added.
struct LinearWorkspaceIdentity {
    LinearViewer viewer;
    LinearOrganization organization;
    friend bool operator==(const LinearWorkspaceIdentity&, const LinearWorkspaceIdentity&) = default;
};

class LinearClient {
public:
    // The TLS settings every request is sent with (the system's CAs by default).
    using Session = QSslConfiguration;

    struct IssuePage {
        QList<LinearIssuePayload> issues; // in answer order
        std::optional<QString> nextCursor;
        // The identifiers of issues whose description alone passes the
        // answer limit: listed without it.
        QStringList descriptionsLeftOut;
    };

    // The issues a page holds at most.
    static constexpr int issuePageSize = 50;

    static constexpr auto publicEndpoint = "https://api.linear.app/graphql";

    LinearClient(QString workspace, QString userEmail,
                 Session session = QSslConfiguration::defaultConfiguration());

    const QString& workspace() const { return m_workspace; }
    const QString& userEmail() const { return m_userEmail; }

    QCoro::Task<LinearWorkspaceIdentity> viewer() const;
    // One page (at most 50) of the open issues assigned to the user, by last
    // update; `after` is the previous page's cursor, none for the first. A
    // page whose answer passes the answer limit is fetched again in smaller
    // pages; an issue too large alone comes without its description.
    QCoro::Task<IssuePage> assignedIssues(std::optional<QString> after) const;
    // The workspace's teams (at most 100; not paged).
    QCoro::Task<QList<LinearTeamPayload>> teams() const;

    // The viewer query with `apiKey`, which is not read from or stored in
    // the keychain (the settings check a pasted key with it).
    static QCoro::Task<LinearWorkspaceIdentity>
    validateCredentials(QString apiKey, Session session = QSslConfiguration::defaultConfiguration());
    static QCoro::Task<LinearWorkspaceIdentity> fetchViewer(QString apiKey, Session session);

    // The documents, sent byte for byte.
    static QString viewerQuery();
    static QString assignedIssuesQuery();
    static QString teamsQuery();

    // The date of an answer: date, "T", time, an optional fraction of one or
    // more digits, then "Z" or "±hh:mm"; returned in UTC. Anything else is
    // data corrupted: "Unrecognized ISO 8601 date: <text>".
    static QDateTime decodeISO8601(const JsonReader& value);
    static std::optional<QDateTime> parseISO8601(const QString& text);

    // One issue node of the assigned-issues answer, read in its keys' order.
    static LinearIssuePayload decodeIssue(const JsonReader& node);
    static LinearTeamPayload decodeTeam(const JsonReader& node);

private:
    QString m_workspace;
    QString m_userEmail;
    Session m_session;
};
