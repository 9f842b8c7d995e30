/*
 * Talks to GitHub over REST and GraphQL in coroutines that start running when called. The public
 * methods pass copies of the host, user name and session to free functions, which note the base
 * address, wait for the token, build a checked URL, send the request and decode the answer. `send`
 * starts a request and `finish` waits for it, judges it and disposes of the reply; `request` joins
 * the two, while the pull-request detail uses them apart to overlap two requests. Failures found
 * here are thrown as GithubClientError and reach the caller when it awaits the task.
 */
#include "integrations/GithubClient.h"

#include "integrations/GithubGraphQL.h"
#include "integrations/GithubPayloadDecoding.h"
#include "integrations/GithubPullRequestBodyPayload.h"
#include "support/Endpoints.h"
#include "support/GithubHost.h"
#include "support/Http.h"
#include "support/JsonReader.h"
#include "support/Keychain.h"
#include "support/Log.h"
#include "support/OffThread.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

namespace {

constexpr auto requestTimeout = std::chrono::seconds(60);
constexpr auto publicAPIOrigin = "https://api.github.com";

// An address the token may be sent to: HTTPS, or HTTP to a loopback address.
QUrl checkedUrl(const QUrl& url) {
    if (!url.isValid() || !Endpoints::isAllowed(url))
        throw GithubClientError::invalidURL();
    return url;
}

// `base` is apiBase or graphqlBase taken when the operation was called, so
// the request goes to the endpoint configured then, not to one configured
// while the token was being read.
QUrl restUrl(const QString& base, const QString& path) {
    // Strict parsing makes a malformed address invalid rather than repairing it, so checkedUrl
    // rejects it. GraphQL callers pass an empty path because graphqlBase is already the full
    // address.
    return checkedUrl(QUrl(base + path, QUrl::StrictMode));
}

// One path segment from a stored name: percent-encoded whole ("a/b" stays
// one segment), and never empty, "." or "..", so a name cannot move the
// request to another endpoint.
QString segment(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        throw GithubClientError::invalidURL();
    // The encoding turns "a/b" into "a%2Fb" but leaves dots alone, which is why "." and ".." need
    // the check above. Its result is plain ASCII, so reading it as Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

// Compares scheme, host and effective port. A missing port counts as the scheme's default, so an
// https address without a port matches the same host with ":443", but not the same host over http.
bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// Gives the text of an error body, or an empty string if any byte sequence is not valid UTF-8.
// Stateless decoding also counts a sequence cut off at the end as an error.
QString strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    // decode() hands back a lazy result; the conversion to QString does the work, so hasError()
    // means something only after this line.
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

// Starts a request and returns without waiting. The caller owns the reply and has to pass it to
// `finish` or abort and delete it itself.
QNetworkReply* send(const QUrl& url, const QString& token, const GithubClient::Session& session,
                    const QByteArray& method, const std::optional<QByteArray>& body) {
    QNetworkRequest request(url);
    request.setSslConfiguration(session);
    // The token goes to the origin it was meant for and nowhere else.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("Accept", "application/vnd.github+json");
    request.setRawHeader("X-GitHub-Api-Version", "2022-11-28");
    request.setRawHeader("User-Agent", "zorvan");
    Http::preferBoundedTransfer(request);
    QNetworkReply* reply = nullptr;
    // A request with a body goes out as a custom request whatever its method, and only then
    // carries a content type.
    if (body) {
        request.setRawHeader("Content-Type", "application/json");
        reply = Http::manager().sendCustomRequest(request, method, *body);
    } else if (method == "GET") {
        reply = Http::manager().get(request);
    } else {
        reply = Http::manager().sendCustomRequest(request, method);
    }
    Http::setTransferTimeout(reply, requestTimeout);
    // A host that trickles bytes ends at the deadline; one that sends more
    // than any page holds is cut off as it comes, not held.
    Http::setDeadline(reply, Http::requestDeadline());
    Http::setAnswerLimit(reply);
    return reply;
}

// Waits for the whole answer and judges it: a failed connection is
// transport, an answer that cannot be decoded decoding, a status outside
// 2xx is http. The reply is deleted later.
QCoro::Task<GithubClient::Answer> finish(QNetworkReply* reply) {
    // Releases the reply on every way out, exceptions included. It uses deleteLater because Qt
    // forbids deleting a reply directly in a slot connected to its finished signal, and the
    // coroutine may be resumed from there.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    auto waiting = Http::finished(reply);
    const Http::Outcome outcome = co_await std::move(waiting);
    // The order of these checks decides the error: an undecodable answer comes before the redirect
    // check, a redirect before the general failure, and the status is looked at last, once the
    // exchange itself has succeeded.
    if (outcome.fault == Http::Outcome::Fault::undecodable)
        throw GithubClientError::undecodable(*outcome.failure);
    if (const auto redirect = Http::redirectFailure(reply, QStringLiteral("Github")))
        throw GithubClientError::unfollowedRedirect(*redirect);
    if (outcome.failure)
        throw Http::tooLarge(reply) ? GithubClientError::tooLarge(*outcome.failure)
                                    : GithubClientError::transport(*outcome.failure);
    GithubClient::Answer answer;
    answer.status = outcome.status;
    answer.body = Http::answer(reply);
    answer.link = reply->rawHeader("Link");
    if (answer.status >= 200 && answer.status <= 299)
        co_return answer;
    // GitHub answers a spent rate limit with 429, or with 403 and no request
    // remaining (or, for its secondary limits, a time to wait).
    const bool rateLimited =
        answer.status == 429 ||
        (answer.status == 403 &&
         (reply->rawHeader("x-ratelimit-remaining").trimmed() == "0" || reply->hasRawHeader("retry-after")));
    // A 403 with 57 requests remaining and no retry-after header is a plain denial and goes on to
    // http below. Both errors carry the status and the body; what differs is the message.
    if (rateLimited)
        throw GithubClientError::rateLimited(answer.status, strictUtf8(answer.body));
    throw GithubClientError::http(answer.status, strictUtf8(answer.body));
}

// Parses the body and hands it to `read`, turning a DecodeError from either step into a
// GithubClientError that keeps the body. The parsed document dies when this returns, so the result
// of `read` must not refer into it.
template <typename Read>
auto decode(const QByteArray& body, Read read) -> decltype(read(std::declval<JsonReader>())) {
    try {
        const nlohmann::json json = JsonReader::parse(body);
        return read(JsonReader(json));
    } catch (const DecodeError& error) {
        throw GithubClientError::decoding(error, body);
    }
}

// An exception from one element ends the whole list, so a page is either decoded completely or
// fails.
template <typename T> QList<T> listOf(const JsonReader& json, T (*element)(const JsonReader&)) {
    QList<T> list;
    for (const JsonReader& item : json.toArray())
        list.append(element(item));
    return list;
}

// User text travels as JSON variables instead of being spliced into the query, so quotes or braces
// in a search cannot change the query's structure.
QByteArray graphqlBody(const QString& query, const nlohmann::json& variables) {
    const nlohmann::json body = {{"query", query.toStdString()}, {"variables", variables}};
    return QByteArray::fromStdString(body.dump());
}

// The data of a GraphQL answer: kept beside errors (a pull request GitHub
// could not read, one alias not found), which are logged.
template <typename Data> Data dataOf(GraphQLResponse<Data> response) {
    return GraphQLResponses::dataOf<GithubClientError>(std::move(response), QStringLiteral("GitHub"),
                                                       QStringLiteral("GithubClient"));
}

// Splits at `separator` outside angle brackets, dropping empty pieces, so a
// URL's own commas and semicolons stay in its piece.
QList<QByteArray> splitOutsideBrackets(const QByteArray& text, char separator) {
    QList<QByteArray> pieces;
    QByteArray current;
    bool inBrackets = false;
    for (const char c : text) {
        if (c == '<')
            inBrackets = true;
        else if (c == '>')
            inBrackets = false;
        // Separators that split are dropped, but spaces around them stay. Cutting "<u?a=1,2>; x,
        // <v>; y" at commas gives "<u?a=1,2>; x" and " <v>; y", which is why nextPageURL trims its
        // target.
        if (c == separator && !inBrackets) {
            if (!current.isEmpty())
                pieces.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        pieces.append(current);
    return pieces;
}

// Takes the token as an argument so that it serves both a stored account and a token still being
// validated. The parameters are values because the coroutine outlives the call that started it,
// and references could dangle after the first wait.
QCoro::Task<GithubUser> fetchUser(QString base, QString token, GithubClient::Session session) {
    const QUrl url = restUrl(base, QStringLiteral("/user"));
    auto pending = GithubClient::request(url, std::move(token), std::move(session), "GET", std::nullopt);
    const GithubClient::Answer answer = co_await std::move(pending);
    co_return decode(answer.body, &GithubPayloadDecoding::user);
}

QCoro::Task<GithubUser> fetchCurrentUser(QString host, QString username, GithubClient::Session session) {
    const QString base = GithubClient::apiBase(host);
    auto reading = GithubClient::storedToken(host, username);
    const QString token = co_await std::move(reading);
    auto pending = fetchUser(base, token, std::move(session));
    co_return co_await std::move(pending);
}

QCoro::Task<GithubClient::RepositoryPage> fetchRepositories(QString host, QString username,
                                                            GithubClient::Session session,
                                                            GithubRepositorySort sort, int page) {
    const QString base = GithubClient::apiBase(host);
    auto reading = GithubClient::storedToken(host, username);
    const QString token = co_await std::move(reading);
    const QUrl url = restUrl(
        base, QStringLiteral("/user/repos?affiliation=owner,collaborator,organization_member") +
                  QStringLiteral("&sort=") + sort.fieldText() + QStringLiteral("&direction=") +
                  sort.directionText() + QStringLiteral("&per_page=30&page=") + QString::number(page));
    auto pending = GithubClient::request(url, token, std::move(session), "GET", std::nullopt);
    const GithubClient::Answer answer = co_await std::move(pending);
    GithubClient::RepositoryPage result;
    result.repositories = decode(
        answer.body, [](const JsonReader& json) { return listOf(json, &GithubPayloadDecoding::repository); });
    // The link serves only as a sign that more exists; its address is not followed. Asking for
    // page 2 and getting a next link gives nextPage 3.
    if (GithubClient::nextPageURL(answer.link))
        result.nextPage = page + 1;
    co_return result;
}

QCoro::Task<GithubClient::PullRequestPage> fetchSearchPage(QString host, QString username,
                                                           GithubClient::Session session, QString query,
                                                           std::optional<QString> after) {
    const QString base = GithubClient::graphqlBase(host);
    auto reading = GithubClient::storedToken(host, username);
    const QString token = co_await std::move(reading);
    nlohmann::json variables = {{"q", query.toStdString()}};
    // The first page leaves the variable out altogether instead of sending a null cursor.
    if (after)
        variables["after"] = after->toStdString();
    const QByteArray body = graphqlBody(GithubGraphQL::searchQuery(), variables);
    const QUrl url = restUrl(base, QString());
    auto pending = GithubClient::request(url, token, std::move(session), "POST", body);
    const GithubClient::Answer answer = co_await std::move(pending);
    GithubGraphQL::SearchPage data = dataOf(decode(answer.body, &GithubGraphQL::decodeSearch));
    GithubClient::PullRequestPage page;
    page.pullRequests = std::move(data.nodes);
    // The cursor is passed on only when another page exists, so an empty nextCursor tells the
    // caller to stop, even if the answer named an end cursor.
    if (data.hasNextPage)
        page.nextCursor = data.endCursor;
    co_return page;
}

QCoro::Task<QList<GithubPullRequestPayload>> fetchByReference(QString host, QString username,
                                                              GithubClient::Session session,
                                                              QList<GithubPullReference> references) {
    struct Wanted {
        QString owner;
        QString name;
        qint64 number;
    };
    // `wanted` and `asked` grow together, so the same index means the same reference in both. The
    // batches below rely on this: one list fills the query's variables, the other tells the
    // decoder which reference each alias stands for.
    QList<Wanted> wanted;
    QList<GithubPullReference> asked;
    for (const GithubPullReference& reference : references)
        if (const auto pieces = GithubClient::ownerAndName(reference.repositoryName)) {
            wanted.append({pieces->first, pieces->second, reference.number});
            asked.append(reference);
        }
    if (wanted.isEmpty())
        co_return QList<GithubPullRequestPayload>();

    const QString base = GithubClient::graphqlBase(host);
    auto reading = GithubClient::storedToken(host, username);
    const QString token = co_await std::move(reading);
    const QUrl url = restUrl(base, QString());
    QList<GithubPullRequestPayload> found;
    // Batches run one after another: 60 references start at 0, 25 and 50 and ask for 25, 25 and
    // 10. An error in a later batch fails the whole operation, and what was found before is
    // discarded.
    for (qsizetype start = 0; start < wanted.size(); start += GithubClient::referencesPerBatch) {
        const qsizetype count = qMin<qsizetype>(GithubClient::referencesPerBatch, wanted.size() - start);
        nlohmann::json variables = nlohmann::json::object();
        for (qsizetype i = 0; i < count; ++i) {
            // Numbering restarts in each batch, so its first reference is "o0", "n0" and "p0"
            // whatever `start` is. These names have to match the variables the generated query
            // declares for `count` references.
            const std::string n = std::to_string(i);
            const Wanted& one = wanted[start + i];
            variables["o" + n] = one.owner.toStdString();
            variables["n" + n] = one.name.toStdString();
            variables["p" + n] = one.number;
        }
        const QByteArray body =
            graphqlBody(GithubGraphQL::pullRequestsByReferenceQuery(int(count)), variables);
        // The session is copied here, not moved as in the single-request functions, because the
        // next batch needs it again.
        auto pending = GithubClient::request(url, token, session, "POST", body);
        const GithubClient::Answer answer = co_await std::move(pending);
        const QList<GithubPullReference> batch = asked.mid(start, count);
        // Capturing `batch` by reference is fine because decode runs the lambda before it returns.
        found += dataOf(decode(answer.body, [&batch](const JsonReader& json) {
            return GithubGraphQL::decodeAliasedPullRequests(json, batch);
        }));
    }
    co_return found;
}

QCoro::Task<GithubClient::PullRequestDetail> fetchDetail(QString host, QString username,
                                                         GithubClient::Session session, QString owner,
                                                         QString repo, qint64 number) {
    const QString base = GithubClient::apiBase(host);
    auto reading = GithubClient::storedToken(host, username);
    const QString token = co_await std::move(reading);
    const QString path = QStringLiteral("/repos/") + segment(owner) + QLatin1Char('/') + segment(repo) +
                         QStringLiteral("/pulls/") + QString::number(number);
    const QUrl bodyUrl = restUrl(base, path);
    const QUrl filesUrl = restUrl(base, path + QStringLiteral("/files?per_page=") +
                                            QString::number(GithubClient::pullFilesPerPage));

    // Both are asked for at once; the body is awaited first.
    QNetworkReply* bodyReply = send(bodyUrl, token, session, "GET", std::nullopt);
    // Nothing awaits this reply while the body is being fetched. The QPointer turns null if the
    // reply is deleted in that time, where a raw pointer would dangle.
    const QPointer<QNetworkReply> filesReply = send(filesUrl, token, session, "GET", std::nullopt);

    GithubClient::PullRequestDetail detail;
    try {
        auto pending = finish(bodyReply);
        const GithubClient::Answer answer = co_await std::move(pending);
        detail.body = decode(answer.body, &GithubPayloadDecoding::pullRequestBody).body;
    } catch (...) {
        // `finish` has not taken over the files reply yet, so a failed body must stop and release
        // it here; otherwise the transfer would go on with nobody to free it.
        if (filesReply) {
            filesReply->abort();
            filesReply->deleteLater();
        }
        throw;
    }

    // The first page is already under way; later ones are sent at the end of each round, when the
    // previous answer has named them.
    QNetworkReply* next = filesReply;
    // 3000 files at 100 per page make 30 requests, counting the one already sent.
    constexpr int maximumRequests = GithubClient::maximumPullFiles / GithubClient::pullFilesPerPage;
    for (int requests = 1;; ++requests) {
        // Catches a files reply that was deleted during the wait for the body.
        if (!next)
            throw GithubClientError::transport(QStringLiteral("Operation canceled"));
        auto pending = finish(next);
        const GithubClient::Answer answer = co_await std::move(pending);
        const QList<GithubPullFilePayload> page = decode(answer.body, [](const JsonReader& json) {
            return listOf(json, &GithubPayloadDecoding::pullFile);
        });
        for (const GithubPullFilePayload& file : page)
            if (detail.files.size() < GithubClient::maximumPullFiles)
                detail.files.append(file);
        // The request count ends the loop even when pages come back short or empty yet keep
        // announcing a next one; the file count alone would not.
        if (detail.files.size() >= GithubClient::maximumPullFiles || requests >= maximumRequests)
            break;
        const auto nextUrl = GithubClient::nextPageURL(answer.link);
        if (!nextUrl)
            break;
        // A link target may be relative, so it is resolved against the first files address. It
        // comes from the server's answer and the token is sent along with it, so it must also pass
        // the address check and stay on the same origin.
        const QUrl resolved = checkedUrl(filesUrl.resolved(*nextUrl));
        if (!sameOrigin(resolved, filesUrl))
            throw GithubClientError::invalidURL();
        next = send(resolved, token, session, "GET", std::nullopt);
    }
    co_return detail;
}

} // namespace

GithubClient::GithubClient(QString host, QString username, Session session)
    : m_host(std::move(host)), m_username(std::move(username)), m_session(std::move(session)) {
    Z_TRACE();
}

// Not a coroutine itself: the free function receives copies of the members, so the running task
// does not refer to `this`. Awaiting inside this method would lose that; the other operations
// below follow the same pattern.
QCoro::Task<GithubUser> GithubClient::currentUser() const {
    Z_TRACE();
    return fetchCurrentUser(m_host, m_username, m_session);
}

QCoro::Task<GithubClient::RepositoryPage> GithubClient::repositories(GithubRepositorySort sort,
                                                                     int page) const {
    Z_TRACE();
    return fetchRepositories(m_host, m_username, m_session, sort, page);
}

QCoro::Task<GithubClient::PullRequestPage> GithubClient::pullRequests(QString query,
                                                                      std::optional<QString> after) const {
    Z_TRACE();
    return fetchSearchPage(m_host, m_username, m_session, std::move(query), std::move(after));
}

QCoro::Task<QList<GithubPullRequestPayload>>
GithubClient::pullRequests(QList<GithubPullReference> references) const {
    Z_TRACE();
    return fetchByReference(m_host, m_username, m_session, std::move(references));
}

QCoro::Task<GithubClient::PullRequestDetail> GithubClient::pullRequestDetail(QString owner, QString repo,
                                                                             qint64 number) const {
    Z_TRACE();
    return fetchDetail(m_host, m_username, m_session, std::move(owner), std::move(repo), number);
}

QCoro::Task<GithubUser> GithubClient::validateCredentials(QString host, QString username, QString token,
                                                          Session session) {
    Z_TRACE();
    // This throws inside the coroutine, so the caller meets the error when awaiting the task, not
    // when making the call.
    if (token.isEmpty())
        throw GithubClientError::missingToken();
    auto pending = fetchUser(apiBase(host), std::move(token), std::move(session));
    GithubUser user = co_await std::move(pending);
    // GitHub treats login names without regard to letter case, so "Octocat" matches "octocat". A
    // valid token of another account ends here with both names in the error.
    if (user.login.compare(username, Qt::CaseInsensitive) != 0)
        throw GithubClientError::usernameMismatch(username, user.login);
    co_return user;
}

QCoro::Task<QString> GithubClient::storedToken(QString host, QString username) {
    Z_TRACE();
    // The lambda captures copies because it runs on another thread and must not depend on this
    // coroutine's frame.
    auto reading = Awaiters::offThread([host, username] { return Keychain::githubToken(host, username); });
    const std::optional<QString> token = co_await std::move(reading);
    // No entry and an empty entry count as the same thing, so callers can rely on a non-empty
    // token.
    if (!token || token->isEmpty())
        throw GithubClientError::missingToken();
    co_return *token;
}

QString GithubClient::apiBase(const QString& host) {
    Z_TRACE();
    // The comparison is exact, letter case included, so a host spelled differently from publicHost
    // is treated as an Enterprise server.
    if (host == QLatin1String(GithubHost::publicHost)) {
        QString origin = Endpoints::url(Endpoints::githubAPI, QLatin1String(publicAPIOrigin)).toString();
        // Paths are appended with their own leading "/", so a configured origin ending in a slash
        // would otherwise produce "//user".
        while (origin.endsWith(QLatin1Char('/')))
            origin.chop(1);
        return origin;
    }
    return QStringLiteral("https://") + host + QStringLiteral("/api/v3");
}

// On an Enterprise server GraphQL sits beside "/api/v3", not below it, so that address cannot be
// built from apiBase as the public one is.
QString GithubClient::graphqlBase(const QString& host) {
    Z_TRACE();
    if (host == QLatin1String(GithubHost::publicHost))
        return apiBase(host) + QStringLiteral("/graphql");
    return QStringLiteral("https://") + host + QStringLiteral("/api/graphql");
}

QCoro::Task<GithubClient::Answer> GithubClient::request(QUrl url, QString token, Session session,
                                                        QByteArray method, std::optional<QByteArray> body) {
    Z_TRACE();
    if (token.isEmpty())
        throw GithubClientError::missingToken();
    // Called for its exception alone. Callers in this class have checked the URL already, but the
    // method is public and takes any address.
    checkedUrl(url);
    auto pending = finish(send(url, token, session, method, body));
    co_return co_await std::move(pending);
}

// "/owner/name/x" gives "owner" and "name/x", while "owner" and "owner/" give nothing. All leading
// slashes are skipped, not just one.
std::optional<std::pair<QString, QString>> GithubClient::ownerAndName(const QString& repositoryName) {
    qsizetype start = 0;
    while (start < repositoryName.size() && repositoryName[start] == QLatin1Char('/'))
        ++start;
    const qsizetype slash = repositoryName.indexOf(QLatin1Char('/'), start);
    if (slash < 0)
        return std::nullopt;
    const QString owner = repositoryName.mid(start, slash - start);
    const QString name = repositoryName.mid(slash + 1);
    if (owner.isEmpty() || name.isEmpty())
        return std::nullopt;
    return std::make_pair(owner, name);
}

// For '<u?page=2>; rel="next", <u?page=9>; rel="last"' the first part splits into the target and
// its parameter, and the result is "u?page=2". A relative target is returned as it stands, for the
// caller to resolve.
std::optional<QUrl> GithubClient::nextPageURL(const QByteArray& linkHeader) {
    Z_TRACE();
    for (const QByteArray& part : splitOutsideBrackets(linkHeader, ',')) {
        const QList<QByteArray> segments = splitOutsideBrackets(part, ';');
        // A part without parameters has no rel to examine.
        if (segments.size() < 2)
            continue;
        for (qsizetype i = 1; i < segments.size(); ++i) {
            if (!segments[i].contains("rel=\"next\""))
                continue;
            QByteArray target = segments[0];
            while (!target.isEmpty() && (target.front() == ' ' || target.front() == '\t'))
                target.remove(0, 1);
            while (!target.isEmpty() && (target.back() == ' ' || target.back() == '\t'))
                target.chop(1);
            // A target without its brackets gives up this part only; the search continues with the
            // next one.
            if (!target.startsWith('<') || !target.endsWith('>') || target.size() < 2)
                break;
            const QUrl url(QString::fromUtf8(target.mid(1, target.size() - 2)), QUrl::StrictMode);
            // Here the search ends instead: a next link whose address is empty or malformed counts
            // as no further page.
            if (!url.isValid())
                return std::nullopt;
            return url;
        }
    }
    return std::nullopt;
}
