#include "integrations/LinearClient.h"

#include "support/Endpoints.h"
#include "support/Http.h"
#include "support/Keychain.h"
#include "support/Log.h"
#include "support/OffThread.h"
#include "support/TextTrim.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

constexpr auto requestTimeout = std::chrono::seconds(60);

// Read on a worker thread: a keyring that does not answer holds the call
// until Keychain::timeout, never the caller's event loop.
QCoro::Task<QString> storedKey(QString workspace, QString userEmail) {
    auto reading =
        Awaiters::offThread([workspace, userEmail] { return Keychain::linearAPIKey(workspace, userEmail); });
    const std::optional<QString> key = co_await std::move(reading);
    if (!key || key->isEmpty())
        throw LinearClientError::missingKey();
    co_return *key;
}

// Taken when an operation is called, so its request goes to the endpoint
// configured then, not to one configured while the key was being read.
QUrl configuredEndpoint() {
    return Endpoints::url(Endpoints::linearGraphQL, QLatin1String(LinearClient::publicEndpoint));
}

QString strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

// Posts one document and returns the body of a 2xx answer; a failed
// connection is transport, an answer that cannot be decoded decoding, any
// other status http.
QCoro::Task<QByteArray> send(QUrl endpoint, QString query, nlohmann::json variables, QString apiKey,
                             LinearClient::Session session) {
    // The key is sent to HTTPS, or to plain HTTP on a loopback address, only.
    if (!endpoint.isValid() || !Endpoints::isAllowed(endpoint))
        throw LinearClientError::invalidURL();
    nlohmann::json body = {{"query", query.toStdString()}};
    if (!variables.empty())
        body["variables"] = std::move(variables);

    QNetworkRequest request(endpoint);
    request.setSslConfiguration(session);
    // The key goes to the origin it was meant for and nowhere else.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Authorization", apiKey.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("User-Agent", "zorvan");
    Http::preferBoundedTransfer(request);
    QNetworkReply* reply = Http::manager().post(request, QByteArray::fromStdString(body.dump()));
    Http::setTransferTimeout(reply, requestTimeout);
    // A host that trickles bytes ends at the deadline; one that sends more
    // than any page holds is cut off as it comes, not held.
    Http::setDeadline(reply, Http::requestDeadline());
    Http::setAnswerLimit(reply);
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    auto waiting = Http::finished(reply);
    const Http::Outcome outcome = co_await std::move(waiting);
    if (outcome.fault == Http::Outcome::Fault::undecodable)
        throw LinearClientError::undecodable(*outcome.failure);
    if (const auto redirect = Http::redirectFailure(reply, QStringLiteral("Linear")))
        throw LinearClientError::unfollowedRedirect(*redirect);
    if (outcome.failure)
        throw Http::tooLarge(reply) ? LinearClientError::tooLarge(*outcome.failure)
                                    : LinearClientError::transport(*outcome.failure);
    QByteArray answer = Http::answer(reply);
    if (outcome.status >= 200 && outcome.status <= 299)
        co_return answer;
    // Linear signals its rate limit by an error code, sent with a 400.
    if (outcome.status == 429 ||
        GraphQLResponses::anyOf(GraphQLResponses::errorsOf(answer), {}, QStringLiteral("RATELIMITED")))
        throw LinearClientError::rateLimited(outcome.status, strictUtf8(answer));
    throw LinearClientError::http(outcome.status, strictUtf8(answer));
}

// The data of a GraphQL answer. Errors beside data are logged and the data
// kept; errors alone fail with the first message, and so does an answer
// whose data cannot be read while errors say why.
template <typename T> T graphqlData(const QByteArray& body, T (*read)(const JsonReader&)) {
    GraphQLResponse<T> response;
    try {
        const nlohmann::json json = JsonReader::parse(body);
        response = GraphQLResponses::read<T>(JsonReader(json), read);
    } catch (const DecodeError& error) {
        throw LinearClientError::decoding(error, body);
    }
    return GraphQLResponses::dataOf<LinearClientError>(std::move(response), QStringLiteral("Linear"),
                                                       QStringLiteral("LinearClient"));
}

// The elements of a list; a null one (a node Linear could not resolve) is
// left out rather than failing the list.
template <typename T> QList<T> listOf(const QList<JsonReader>& items, T (*element)(const JsonReader&)) {
    QList<T> list;
    list.reserve(items.size());
    for (const JsonReader& item : items)
        if (!item.isNull())
            list.append(element(item));
    return list;
}

LinearWorkspaceIdentity readIdentity(const JsonReader& data) {
    const JsonReader viewer = data.object("viewer");
    LinearWorkspaceIdentity identity;
    identity.viewer = {TextTrim::clipped(viewer.string("id")), TextTrim::clipped(viewer.string("name")),
                       TextTrim::clipped(viewer.string("email"))};
    const JsonReader organization = data.object("organization");
    identity.organization = {TextTrim::clipped(organization.string("id")),
                             TextTrim::clipped(organization.string("name")),
                             TextTrim::clipped(organization.string("urlKey"))};
    return identity;
}

LinearClient::IssuePage readIssuePage(const JsonReader& data) {
    const JsonReader connection = data.object("viewer").object("assignedIssues");
    const JsonReader pageInfo = connection.object("pageInfo");
    const bool hasNextPage = pageInfo.boolean("hasNextPage");
    const std::optional<QString> endCursor = pageInfo.optionalString("endCursor");
    LinearClient::IssuePage page;
    page.issues = listOf(connection.array("nodes"), &LinearClient::decodeIssue);
    if (hasNextPage)
        page.nextCursor = endCursor;
    return page;
}

QList<LinearTeamPayload> readTeams(const JsonReader& data) {
    return listOf(data.object("teams").array("nodes"), &LinearClient::decodeTeam);
}

QCoro::Task<LinearWorkspaceIdentity> viewerAt(QUrl endpoint, QString apiKey, LinearClient::Session session) {
    auto pending = send(std::move(endpoint), LinearClient::viewerQuery(), nlohmann::json::object(),
                        std::move(apiKey), std::move(session));
    const QByteArray body = co_await std::move(pending);
    co_return graphqlData(body, &readIdentity);
}

// The assigned-issues document with the page size and the description
// left to variables ($first, $withDescription), for the smaller pages a
// page too large to read is fetched in.
QString sizedIssuesQuery() {
    QString query = LinearClient::assignedIssuesQuery();
    query.replace(QLatin1String("query($after: String)"),
                  QLatin1String("query($after: String, $first: Int!, $withDescription: Boolean!)"));
    query.replace(QLatin1String("first: 50,"), QLatin1String("first: $first,"));
    query.replace(QLatin1String("        description\n"),
                  QLatin1String("        description @include(if: $withDescription)\n"));
    return query;
}

// One page of assigned issues: the document as it stands, or, with `first`,
// the sized one.
QCoro::Task<LinearClient::IssuePage> postIssuePage(QUrl endpoint, QString key, LinearClient::Session session,
                                                   std::optional<QString> after, std::optional<int> first,
                                                   bool withDescription) {
    nlohmann::json variables = nlohmann::json::object();
    if (after)
        variables["after"] = after->toStdString();
    if (first) {
        variables["first"] = *first;
        variables["withDescription"] = withDescription;
    }
    auto pending = send(std::move(endpoint), first ? sizedIssuesQuery() : LinearClient::assignedIssuesQuery(),
                        std::move(variables), std::move(key), std::move(session));
    const QByteArray body = co_await std::move(pending);
    co_return graphqlData(body, &readIssuePage);
}

// The same page when its answer passed the answer limit (a description of
// megabytes): the issues are fetched in smaller pages, halved while one is
// too large, so a too-large description costs only itself. An issue too
// large alone is fetched without its description, and the page names it.
QCoro::Task<LinearClient::IssuePage>
fetchInSmallerPages(QUrl endpoint, QString key, LinearClient::Session session, std::optional<QString> after) {
    LinearClient::IssuePage page;
    std::optional<QString> cursor = std::move(after);
    int remaining = LinearClient::issuePageSize;
    int size = LinearClient::issuePageSize / 2;
    while (remaining > 0) {
        const int first = std::min(size, remaining);
        std::optional<LinearClient::IssuePage> part;
        try {
            auto fetching = postIssuePage(endpoint, key, session, cursor, first, true);
            part = co_await std::move(fetching);
        } catch (const LinearClientError& error) {
            if (!error.answerTooLarge())
                throw;
        }
        if (!part && first > 1) {
            size = (first + 1) / 2;
            continue;
        }
        if (part) {
            size = std::min(2 * first, LinearClient::issuePageSize);
        } else {
            auto fetching = postIssuePage(endpoint, key, session, cursor, 1, false);
            part = co_await std::move(fetching);
            for (const LinearIssuePayload& issue : part->issues)
                page.descriptionsLeftOut.append(issue.identifier);
            // Past the large one, the rest may well fit in one answer.
            size = LinearClient::issuePageSize;
        }
        const bool empty = part->issues.isEmpty();
        remaining -= int(part->issues.size());
        page.issues.append(std::move(part->issues));
        page.nextCursor = std::move(part->nextCursor);
        cursor = page.nextCursor;
        if (!cursor || empty)
            break;
    }
    co_return page;
}

QCoro::Task<LinearClient::IssuePage> fetchAssignedIssues(QString workspace, QString userEmail,
                                                         LinearClient::Session session,
                                                         std::optional<QString> after) {
    const QUrl endpoint = configuredEndpoint();
    auto reading = storedKey(workspace, userEmail);
    const QString key = co_await std::move(reading);
    try {
        auto pending = postIssuePage(endpoint, key, session, after, std::nullopt, true);
        co_return co_await std::move(pending);
    } catch (const LinearClientError& error) {
        if (!error.answerTooLarge())
            throw;
    }
    auto smaller = fetchInSmallerPages(endpoint, key, std::move(session), std::move(after));
    co_return co_await std::move(smaller);
}

QCoro::Task<QList<LinearTeamPayload>> fetchTeams(QString workspace, QString userEmail,
                                                 LinearClient::Session session) {
    const QUrl endpoint = configuredEndpoint();
    auto reading = storedKey(workspace, userEmail);
    const QString key = co_await std::move(reading);
    auto pending =
        send(endpoint, LinearClient::teamsQuery(), nlohmann::json::object(), key, std::move(session));
    const QByteArray body = co_await std::move(pending);
    co_return graphqlData(body, &readTeams);
}

QCoro::Task<LinearWorkspaceIdentity> fetchStoredViewer(QString workspace, QString userEmail,
                                                       LinearClient::Session session) {
    const QUrl endpoint = configuredEndpoint();
    auto reading = storedKey(workspace, userEmail);
    const QString key = co_await std::move(reading);
    auto pending = viewerAt(endpoint, key, std::move(session));
    co_return co_await std::move(pending);
}

} // namespace

LinearClient::LinearClient(QString workspace, QString userEmail, Session session)
    : m_workspace(std::move(workspace)), m_userEmail(std::move(userEmail)), m_session(std::move(session)) {
    Z_TRACE();
}

QCoro::Task<LinearWorkspaceIdentity> LinearClient::viewer() const {
    Z_TRACE();
    return fetchStoredViewer(m_workspace, m_userEmail, m_session);
}

QCoro::Task<LinearClient::IssuePage> LinearClient::assignedIssues(std::optional<QString> after) const {
    Z_TRACE();
    return fetchAssignedIssues(m_workspace, m_userEmail, m_session, std::move(after));
}

QCoro::Task<QList<LinearTeamPayload>> LinearClient::teams() const {
    Z_TRACE();
    return fetchTeams(m_workspace, m_userEmail, m_session);
}

QCoro::Task<LinearWorkspaceIdentity> LinearClient::validateCredentials(QString apiKey, Session session) {
    Z_TRACE();
    return fetchViewer(std::move(apiKey), std::move(session));
}

QCoro::Task<LinearWorkspaceIdentity> LinearClient::fetchViewer(QString apiKey, Session session) {
    Z_TRACE();
    auto pending = viewerAt(configuredEndpoint(), std::move(apiKey), std::move(session));
    co_return co_await std::move(pending);
}

QString LinearClient::viewerQuery() {
    return QStringLiteral("query {\n"
                          "  viewer { id name email }\n"
                          "  organization { id name urlKey }\n"
                          "}");
}

QString LinearClient::assignedIssuesQuery() {
    return QStringLiteral("query($after: String) {\n"
                          "  viewer {\n"
                          "    assignedIssues(\n"
                          "      first: 50,\n"
                          "      after: $after,\n"
                          "      filter: { state: { type: { nin: [\"completed\", \"canceled\"] } } },\n"
                          "      orderBy: updatedAt\n"
                          "    ) {\n"
                          "      pageInfo { hasNextPage endCursor }\n"
                          "      nodes {\n"
                          "        id\n"
                          "        identifier\n"
                          "        title\n"
                          "        description\n"
                          "        priority\n"
                          "        priorityLabel\n"
                          "        state { name type color }\n"
                          "        team { key name }\n"
                          "        project { name }\n"
                          "        url\n"
                          "        createdAt\n"
                          "        updatedAt\n"
                          "      }\n"
                          "    }\n"
                          "  }\n"
                          "}");
}

QString LinearClient::teamsQuery() {
    return QStringLiteral("query {\n"
                          "  teams(first: 100, orderBy: updatedAt) {\n"
                          "    nodes { id key name color }\n"
                          "  }\n"
                          "}");
}

std::optional<QDateTime> LinearClient::parseISO8601(const QString& text) {
    // The fraction is taken off and the rest read by the strict internet
    // date reader, so both forms accept exactly the same dates and zones.
    constexpr qsizetype secondsEnd = 19; // "YYYY-MM-DDTHH:MM:SS"
    if (text.size() <= secondsEnd || text[secondsEnd] != QLatin1Char('.'))
        return JsonReader::parseInternetDate(text);
    qsizetype zone = secondsEnd + 1;
    while (zone < text.size() && text[zone] >= QLatin1Char('0') && text[zone] <= QLatin1Char('9'))
        ++zone;
    const QStringView fraction = QStringView(text).mid(secondsEnd + 1, zone - secondsEnd - 1);
    if (fraction.isEmpty())
        return std::nullopt;
    std::optional<QDateTime> date = JsonReader::parseInternetDate(text.left(secondsEnd) + text.mid(zone));
    if (!date)
        return std::nullopt;
    const int milliseconds = (fraction.left(3).toString() + QStringLiteral("00")).left(3).toInt();
    return date->addMSecs(milliseconds);
}

QDateTime LinearClient::decodeISO8601(const JsonReader& value) {
    const QString text = value.toString();
    if (std::optional<QDateTime> date = parseISO8601(text))
        return *date;
    value.corrupted(QStringLiteral("Unrecognized ISO 8601 date: ") + text);
}

LinearIssuePayload LinearClient::decodeIssue(const JsonReader& node) {
    LinearIssuePayload issue;
    issue.id = TextTrim::clipped(node.string("id"));
    issue.identifier = TextTrim::clipped(node.string("identifier"));
    issue.title = TextTrim::clipped(node.string("title"));
    issue.description = node.optionalString("description");
    // Linear's schema types it as a Float.
    issue.priority = node.number("priority");
    issue.priorityLabel = TextTrim::clipped(node.string("priorityLabel"));
    const JsonReader state = node.object("state");
    issue.stateName = TextTrim::clipped(state.string("name"));
    issue.stateTypeRaw = TextTrim::clipped(state.string("type"));
    issue.stateColor = TextTrim::clipped(state.string("color"));
    const JsonReader team = node.object("team");
    issue.teamKey = TextTrim::clipped(team.string("key"));
    issue.teamName = TextTrim::clipped(team.string("name"));
    if (const auto project = node.optionalObject("project"))
        issue.projectName = TextTrim::clipped(project->string("name"));
    issue.url = TextTrim::clipped(node.string("url"));
    issue.createdAt = decodeISO8601(node.member("createdAt"));
    issue.updatedAt = decodeISO8601(node.member("updatedAt"));
    return issue;
}

LinearTeamPayload LinearClient::decodeTeam(const JsonReader& node) {
    return {TextTrim::clipped(node.string("id")), TextTrim::clipped(node.string("key")),
            TextTrim::clipped(node.string("name")), TextTrim::clipped(node.optionalString("color"))};
}
