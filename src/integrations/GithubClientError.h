#pragma once

// Why a GitHub request failed, with its user-facing text as what().

#include "integrations/GraphQLResponse.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <exception>
#include <stdexcept>

class GithubClientError : public std::runtime_error {
public:
    enum class Kind { http, decoding, transport, usernameMismatch, invalidURL, missingToken };

    // A status outside 2xx, or a GraphQL failure reported as status 200; the
    // body (the answer text, or the joined GraphQL messages) is never shown.
    static GithubClientError http(int status, const QString& body);
    // A status GitHub gives when the rate limit is spent (429, or 403 with
    // no requests remaining): http with the rate-limit text.
    static GithubClientError rateLimited(int status, const QString& body);
    // A GraphQL answer with errors and no data: http with status 200, whose
    // text shows the first message (or the rate-limit text when an error is
    // of type RATE_LIMITED); the body is every message joined by "; ".
    static GithubClientError graphql(const QList<GraphQLError>& errors);
    // An answer that could not be read; `error` is usually a DecodeError.
    static GithubClientError decoding(const std::exception& error, const QByteArray& body);
    // An answer whose bytes the network layer could not decode (a
    // Content-Encoding that does not inflate): decoding, with the reason.
    static GithubClientError undecodable(const QString& reason);
    // The connection failed: refused, timed out, TLS, cut short.
    static GithubClientError transport(const QString& errorText);
    // The answer was larger than any answer is let be (Http::setAnswerLimit):
    // transport, with the limit's text, and answerTooLarge() says so.
    static GithubClientError tooLarge(const QString& errorText);
    static GithubClientError usernameMismatch(const QString& expected, const QString& actual);
    // A redirect the client did not follow to an answer (a loop, one that
    // names no address or too long a one, one refused): transport, with
    // Http::redirectFailure's text in this server's name.
    static GithubClientError unfollowedRedirect(const QString& text);
    static GithubClientError invalidURL();
    static GithubClientError missingToken();

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    // http: the body; transport: the connection error's text; usernameMismatch: the login.
    const QString& detail() const { return m_detail; }
    const QByteArray& rawBody() const { return m_rawBody; }
    QString description() const { return QString::fromUtf8(what()); }
    bool answerTooLarge() const { return m_answerTooLarge; }

private:
    GithubClientError(Kind kind, const QString& description);

    Kind m_kind;
    int m_status = 0;
    QString m_detail;
    QByteArray m_rawBody;
    bool m_answerTooLarge = false;
};
