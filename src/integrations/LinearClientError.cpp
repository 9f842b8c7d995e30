/*
 * Builds the errors a Linear request can end in, pairing each failure with a sentence for the user
 * and the facts that callers test. Every factory goes through the private constructor, which fixes
 * kind and text, and then fills in what that failure has to offer: status and body for http, the
 * raw bytes for a decoding error, the error text for transport. Fields left alone keep their
 * defaults, so the status stays 0 outside the http kind.
 */
#include "integrations/LinearClientError.h"

#include "support/IntegrationDecodingFailure.h"

namespace {

constexpr int snippetLimit = 200;

const QString rateLimitText = QStringLiteral("Linear rate limit reached. Try again in a moment.");

// The status alone does not settle a 400: with "Authentication required" in the body it reads as a
// rejected key, otherwise it falls through to "Linear returned HTTP 400."
QString httpText(int status, const QString& body) {
    const QString rejected =
        QStringLiteral("Linear rejected the API key. Check that the key is correct and not revoked.");
    // Linear answers a malformed or unknown key with a 400 that says so.
    if (status == 401 || (status == 400 && body.contains(QLatin1String("Authentication required"))))
        return rejected;
    if (status == 403)
        return QStringLiteral("Linear denied the request (403).");
    if (status == 429)
        return rateLimitText;
    return QStringLiteral("Linear returned HTTP ") + QString::number(status) + QLatin1Char('.');
}

} // namespace

// toStdString() writes UTF-8, which description() relies on when it reads what() back.
LinearClientError::LinearClientError(Kind kind, const QString& description)
    : std::runtime_error(description.toStdString()), m_kind(kind) {}

LinearClientError LinearClientError::http(int status, const QString& body) {
    LinearClientError error(Kind::http, httpText(status, body));
    error.m_status = status;
    error.m_detail = body;
    return error;
}

// Goes round httpText, which would turn a rate limit sent with status 400 into "Linear returned
// HTTP 400."; the status that really came is still kept.
LinearClientError LinearClientError::rateLimited(int status, const QString& body) {
    LinearClientError error(Kind::http, rateLimitText);
    error.m_status = status;
    error.m_detail = body;
    return error;
}

LinearClientError LinearClientError::graphql(const QList<GraphQLError>& errors) {
    LinearClientError error(
        Kind::http, GraphQLResponses::failureText(
                        errors, GraphQLResponses::anyOf(errors, {}, QStringLiteral("RATELIMITED")),
                        rateLimitText, QStringLiteral("Linear returned an error: "), httpText(200, {})));
    error.m_status = 200;
    error.m_detail = GraphQLResponses::joinedMessages(errors);
    return error;
}

LinearClientError LinearClientError::decoding(const std::exception& decodingError, const QByteArray& body) {
    LinearClientError error(Kind::decoding,
                            QStringLiteral("Couldn't decode Linear response: ") +
                                IntegrationDecodingFailure::describe(decodingError, body, snippetLimit));
    // The whole answer is kept here; snippetLimit goes only into the making of the text.
    error.m_rawBody = body;
    return error;
}

LinearClientError LinearClientError::undecodable(const QString& reason) {
    return LinearClientError(Kind::decoding, QStringLiteral("Couldn't decode Linear response: ") + reason);
}

LinearClientError LinearClientError::transport(const QString& errorText) {
    LinearClientError error(Kind::transport, QStringLiteral("Network error: ") + errorText);
    error.m_detail = errorText;
    return error;
}

// The kind is the same as for transport(), so only answerTooLarge() tells the two apart without
// reading the text.
LinearClientError LinearClientError::tooLarge(const QString& errorText) {
    LinearClientError error(Kind::transport, QStringLiteral("Linear's answer was too large: ") + errorText);
    error.m_detail = errorText;
    error.m_answerTooLarge = true;
    return error;
}

LinearClientError LinearClientError::unfollowedRedirect(const QString& text) {
    LinearClientError error(Kind::transport, text);
    error.m_detail = text;
    return error;
}

LinearClientError LinearClientError::invalidURL() {
    return LinearClientError(Kind::invalidURL, QStringLiteral("Invalid Linear API URL."));
}

LinearClientError LinearClientError::missingKey() {
    return LinearClientError(
        Kind::missingKey,
        QStringLiteral("No stored API key for this workspace. Remove and re-add the integration."));
}
