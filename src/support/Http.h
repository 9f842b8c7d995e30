#pragma once

// What every HTTP client of the app shares: one QNetworkAccessManager per
// thread, the time-out of a transfer that stops moving, and the rule that
// tells a failed connection from an answer with an error status.
//
// The shared manager follows redirects itself, never through the network
// layer: each hop is a request of its own with its own copy of the body, and
// the reply the caller holds stands for the whole chain (its time-outs and
// limits included) and reads as the last hop. A redirect is followed only
// to a URL Endpoints::isAllowed accepts, never from https to http, and only
// within the origin when the request asks for SameOriginRedirectPolicy; 307
// and 308 keep the method and body, 301, 302 and 303 turn into a GET
// without one. A request with ManualRedirectPolicy gets the network layer's
// reply, redirects unfollowed. It keeps no cookies: a request that carries a
// session sets its Cookie header itself, and that header goes out as set.
//
//     Http::preferBoundedTransfer(request);
//     QNetworkReply* reply = Http::manager().get(request);
//     Http::setTransferTimeout(reply, std::chrono::seconds(20));
//     Http::setAnswerLimit(reply);
//     const Http::Outcome outcome = co_await Http::finished(reply);
//     if (outcome.failure)
//         throw MyError(*outcome.failure);
//     const QByteArray body = Http::answer(reply);

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace Http {

// The calling thread's manager, made on first use and deleted with the
// application (main thread) or when its thread finishes.
QNetworkAccessManager& manager();

// Aborts the reply once nothing has moved (no head, no bytes either way, no
// redirect followed) for `timeout`; timedOut() then tells it from any other
// abort.
void setTransferTimeout(QNetworkReply* reply, std::chrono::milliseconds timeout);
// Aborts the reply once `total` has passed since now, however steadily bytes
// arrive (a server trickling one byte at a time) and however many redirects
// it follows: the deadline is the whole chain's. timedOut() tells it too.
void setDeadline(QNetworkReply* reply, std::chrono::milliseconds total);
bool timedOut(const QNetworkReply* reply);

// The longest one exchange with a web API may take, start to end, however
// steadily its bytes arrive: 60 s, unless a test pinned another
// (setRequestDeadlineForTesting; zero or less restores the default).
inline constexpr std::chrono::milliseconds defaultRequestDeadline{60000};
std::chrono::milliseconds requestDeadline();
void setRequestDeadlineForTesting(std::chrono::milliseconds total);

// The most any web API answer to the app holds; its pages and usage records
// are kilobytes, so anything near this is not one of them.
inline constexpr qint64 maximumAnswerBytes = 8 * 1024 * 1024;
// What the network layer holds of a bounded answer that is not yet read.
inline constexpr qint64 answerReadBuffer = 64 * 1024;
// Asks for HTTP/1.1 for a request whose answer will be bounded: Qt's HTTP/2
// takes in a stream's data whatever the reply's read buffer, HTTP/1.1 stops
// reading the connection while the buffer is full. The shared manager asks
// so for every request; this is for a request sent through another.
void preferBoundedTransfer(QNetworkRequest& request);
// Bounds the answer while it arrives, GET or POST, through redirects: the
// reply's read buffer is answerReadBuffer (the shared manager hands it to
// Qt's network thread after each hop's request, which a reply of another
// manager does only for a GET), its bytes are taken as they come, and the
// reply is aborted once the answer announces or reaches more than `bytes`,
// so no more than that is ever held, however fast the host sends and
// whatever the GUI thread is doing. finished() then fails with
// tooLargeText(). Read the body with answer(), not from the reply.
void setAnswerLimit(QNetworkReply* reply, qint64 bytes = maximumAnswerBytes);
// The body of an answer bounded by setAnswerLimit (what was taken, then
// what the reply still holds), or the reply's bytes when it is not bounded.
QByteArray answer(QNetworkReply* reply);
bool tooLarge(const QNetworkReply* reply);
QString tooLargeText(qint64 bytes = maximumAnswerBytes);
// The most redirects one request of the shared manager follows; the next
// one ends it as a redirect loop, and so does a redirect to a request the
// chain already made (the same method and address).
inline constexpr int maximumRedirects = 20;
// The longest Location a redirect may name; a longer one, like an empty or
// missing one, ends the chain at once.
inline constexpr qsizetype maximumRedirectTarget = 8 * 1024;
// Why the reply's chain of redirects ended without an answer, in the words
// of `who` ("Linear kept redirecting the request, in a loop."): a loop, a
// redirect that names no address or one longer than maximumRedirectTarget,
// or one to an address the rules above refuse. None when no redirect ended
// it. The same text, from "The server", is its failure in transportError()
// and finished().
std::optional<QString> redirectFailure(const QNetworkReply* reply,
                                       const QString& who = QStringLiteral("The server"));

// Ends the reply at once when the network layer cannot decode its answer
// (a Content-Encoding whose body does not inflate): Qt reports it but, with
// the answer's bytes held back by a read buffer, never finishes the reply.
// The shared manager and setAnswerLimit watch every reply so; this is for
// another reply. undecodable() then tells it.
void watchDecoding(QNetworkReply* reply);
bool undecodable(const QNetworkReply* reply);
// Why an answer cannot be decoded, naming its Content-Encoding when it is a
// plain token.
QString undecodableText(const QNetworkReply* reply);
// Why a server that answers HTTP/1.1 with HTTP/2 gave no answer.
QString http2OnlyText();

// The network layer's text for a failure of the connection itself (refused,
// reset, time-out, cancelled, TLS, a proxy that failed); none when the reply
// has no error, or its error only reflects the HTTP status that arrived (a
// proxy's 407 included).
std::optional<QString> transportError(const QNetworkReply* reply);

// How an exchange ended: the HTTP status of an answer that arrived, or why
// none did (the connection's failure, "The request timed out.", an answer
// over its limit, one that cannot be decoded, or one without a status).
struct Outcome {
    enum class Fault {
        none,
        connection,  // no answer: refused, reset, timed out, too large, TLS …
        undecodable, // an answer arrived that cannot be decoded
        noStatus,    // an answer without an HTTP status
    };
    std::optional<QString> failure;
    int status = 0;
    Fault fault = Fault::none;
};
// Waits until the reply has finished (resuming from the event loop, never
// inside its signal) and judges it by the rule above. A connection the
// server closed before any answer is looked at once more, on a connection
// of its own: a server that answers HTTP/1.1 with HTTP/2 gets
// http2OnlyText(). The caller keeps the reply and reads its body and
// headers.
QCoro::Task<Outcome> finished(QNetworkReply* reply);

} // namespace Http
