/*
 * Builds the exceptions that GitHub operations throw. Each factory picks a kind, composes the
 * message to show and, where there is more to keep, stores the status, body or reason in fields
 * beside it. Several causes share a kind: rate limits and GraphQL errors are http, while oversized
 * answers and unfollowed redirects are transport.
 */
#include "integrations/GithubClientError.h"

#include "support/IntegrationDecodingFailure.h"

namespace {

constexpr int snippetLimit = 200;

// Used for REST and GraphQL alike, so a spent limit reads the same from both.
const QString rateLimitText = QStringLiteral("Github rate limit reached. Try again in a moment.");

// The answer's body stays out of this text; http() keeps it as the detail. A status without its
// own case, such as the 200 passed by graphql(), gives "Github returned HTTP 200."
QString httpText(int status) {
    switch (status) {
    case 404:
        return QStringLiteral("Github returned 404.");
    case 403:
        return QStringLiteral("Github denied the request (403). Token may lack required scopes.");
    case 401:
        return QStringLiteral(
            "Github rejected the token (401). Check that the token is correct and not expired.");
    default:
        return QStringLiteral("Github returned HTTP ") + QString::number(status) + QLatin1Char('.');
    }
}

} // namespace

GithubClientError::GithubClientError(Kind kind, const QString& description)
    : std::runtime_error(description.toStdString()), m_kind(kind) {}

GithubClientError GithubClientError::http(int status, const QString& body) {
    GithubClientError error(Kind::http, httpText(status));
    error.m_status = status;
    error.m_detail = body;
    return error;
}

// A rate limit may arrive as 403, where httpText would wrongly point to the token's scopes, so the
// message is fixed and the real status is kept beside it.
GithubClientError GithubClientError::rateLimited(int status, const QString& body) {
    GithubClientError error(Kind::http, rateLimitText);
    error.m_status = status;
    error.m_detail = body;
    return error;
}

GithubClientError GithubClientError::graphql(const QList<GraphQLError>& errors) {
    GithubClientError error(Kind::http,
                            GraphQLResponses::failureText(
                                errors, GraphQLResponses::anyOf(errors, QStringLiteral("RATE_LIMITED"), {}),
                                rateLimitText, QStringLiteral("Github returned an error: "), httpText(200)));
    // GraphQL reports errors inside a successful HTTP answer, so the status is set to 200 here and
    // not taken from the caller.
    error.m_status = 200;
    error.m_detail = GraphQLResponses::joinedMessages(errors);
    return error;
}

GithubClientError GithubClientError::decoding(const std::exception& decodingError, const QByteArray& body) {
    GithubClientError error(Kind::decoding,
                            QStringLiteral("Couldn't decode Github response: ") +
                                IntegrationDecodingFailure::describe(decodingError, body, snippetLimit));
    // The whole body is kept, whereas the message is composed with the snippet limit.
    error.m_rawBody = body;
    return error;
}

GithubClientError GithubClientError::tooLarge(const QString& errorText) {
    GithubClientError error(Kind::transport, QStringLiteral("Github's answer was too large: ") + errorText);
    error.m_detail = errorText;
    // This flag tells an oversized answer from other transport failures, which share its kind.
    error.m_answerTooLarge = true;
    return error;
}

// Unlike decoding(), this has a reason but no body to keep, so the raw body stays unset.
GithubClientError GithubClientError::undecodable(const QString& reason) {
    return GithubClientError(Kind::decoding, QStringLiteral("Couldn't decode Github response: ") + reason);
}

GithubClientError GithubClientError::transport(const QString& errorText) {
    GithubClientError error(Kind::transport, QStringLiteral("Network error: ") + errorText);
    error.m_detail = errorText;
    return error;
}

GithubClientError GithubClientError::usernameMismatch(const QString& expected, const QString& actual) {
    GithubClientError error(Kind::usernameMismatch, QStringLiteral("Token belongs to ") + actual +
                                                        QStringLiteral(", not ") + expected +
                                                        QLatin1Char('.'));
    // The detail is the login the token really belongs to, not the one expected.
    error.m_detail = actual;
    return error;
}

// The text is shown as it comes, without the "Network error: " prefix that transport() adds.
GithubClientError GithubClientError::unfollowedRedirect(const QString& text) {
    GithubClientError error(Kind::transport, text);
    error.m_detail = text;
    return error;
}

GithubClientError GithubClientError::invalidURL() {
    return GithubClientError(Kind::invalidURL, QStringLiteral("Invalid Github API URL."));
}

GithubClientError GithubClientError::missingToken() {
    return GithubClientError(
        Kind::missingToken,
        QStringLiteral("No stored token for this account. Remove and re-add the integration."));
}
