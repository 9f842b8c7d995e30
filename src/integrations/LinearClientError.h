#pragma once

// Why a Linear request failed, with its user-facing text as what().

#include "integrations/GraphQLResponse.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <exception>
#include <stdexcept>

class LinearClientError : public std::runtime_error {
public:
    enum class Kind { http, decoding, transport, invalidURL, missingKey };

    // A status outside 2xx, or a GraphQL failure reported as status 200. The
    // body (the answer text, the joined GraphQL messages or "Empty GraphQL
    // response.") is kept for the rejected-key test, never shown.
    static LinearClientError http(int status, const QString& body);
    // Linear's rate limit, whatever the status it came with (429, or a 400
    // whose GraphQL error has the code RATELIMITED): http with the
    // rate-limit text.
    static LinearClientError rateLimited(int status, const QString& body);
    // A GraphQL answer with errors and no data: http with status 200, whose
    // text shows the first message (or the rate-limit text when an error has
    // the code RATELIMITED); the body is every message joined by "; ".
    static LinearClientError graphql(const QList<GraphQLError>& errors);
    // An answer that could not be read; `error` is usually a DecodeError.
    static LinearClientError decoding(const std::exception& error, const QByteArray& body);
    // An answer whose bytes the network layer could not decode (a
    // Content-Encoding that does not inflate): decoding, with the reason.
    static LinearClientError undecodable(const QString& reason);
    // The connection failed: refused, timed out, TLS, cut short.
    static LinearClientError transport(const QString& errorText);
    // An answer refused for passing the answer limit while it arrived:
    // transport, with the limit's text, and answerTooLarge() says so.
    static LinearClientError tooLarge(const QString& errorText);
    // A redirect the client did not follow to an answer (a loop, one that
    // names no address or too long a one, one refused): transport, with
    // Http::redirectFailure's text in this server's name.
    static LinearClientError unfollowedRedirect(const QString& text);
    static LinearClientError invalidURL();
    static LinearClientError missingKey();

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    // http: the body; transport: the connection error's text.
    const QString& detail() const { return m_detail; }
    const QByteArray& rawBody() const { return m_rawBody; }
    bool answerTooLarge() const { return m_answerTooLarge; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    LinearClientError(Kind kind, const QString& description);

    Kind m_kind;
    int m_status = 0;
    QString m_detail;
    QByteArray m_rawBody;
    bool m_answerTooLarge = false;
};
