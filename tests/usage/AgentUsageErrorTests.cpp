/*
 * Pins what callers can observe of AgentUsageError: the raw names of its kinds, rebuilding from
 * stored pieces, the texts shown to the user, and equality with hashing. Errors come from static
 * factories, are taken apart through kind(), agent(), storedDetail() and retryAfter(), and are put
 * together again by rebuild(), so the tests follow an error through storage and back. A fixed
 * instant and an explicit locale are shared by the tests, which keeps relative times such as "in 5
 * minutes" independent of the clock and the machine.
 */
#include "model/AgentUsageError.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

using Error = AgentUsageError;
using Kind = AgentUsageError::Kind;

const QLocale english(QStringLiteral("en_US"));
// Retry dates below are offsets from this instant, and the same instant is handed to
// errorDescription(), so the difference is exact.
const QDateTime now(QDate(2026, 3, 18), QTime(12, 0), Qt::UTC);

} // namespace

TEST(AgentUsageError, KindsParseExactly) {
    const char* raws[] = {"notSignedIn", "credentialsExpired", "unauthorized", "rateLimited",
                          "http",        "invalidResponse",    "decoding",     "transport"};
    // The index doubles as the expected enum value, so raws must stay in the order in which Kind
    // declares its enumerators. The bound is a literal: a ninth name is checked only once it is
    // raised.
    for (int i = 0; i < 8; ++i) {
        const auto kind = Error::kindFromRaw(QString::fromLatin1(raws[i]));
        // A fatal assertion, because the next lines dereference the optional.
        ASSERT_TRUE(kind) << raws[i];
        EXPECT_EQ(int(*kind), i);
        EXPECT_EQ(Error::rawValue(*kind), QString::fromLatin1(raws[i]));
    }
    // Near misses: other letter case, a trailing space, nothing at all, snake case, a longer name.
    // Parsing neither trims nor folds case, and an unknown name gives an empty optional instead of
    // some default kind.
    for (const char* raw : {"NotSignedIn", "HTTP", "http ", "", "rate_limited", "decodingError"})
        EXPECT_FALSE(Error::kindFromRaw(QString::fromLatin1(raw))) << raw;
}

TEST(AgentUsageError, RebuildsFromStoredForm) {
    const std::optional<QString> none;
    // The whole detail must be a decimal integer with an optional sign, or the status falls back
    // to 0. "0x1f" is therefore 0 and not 31, and the twenty nines are 0 because they exceed a
    // qint64, whose largest value has 19 digits. An absent detail and an empty one end alike.
    const struct {
        std::optional<QString> detail;
        qint64 status;
    } httpCases[] = {
        {QStringLiteral("503"), 503},
        {QStringLiteral("+7"), 7},
        {QStringLiteral("-12"), -12},
        {QStringLiteral("x"), 0},
        {QStringLiteral(" 503"), 0},
        {QStringLiteral("50 3"), 0},
        {QStringLiteral("0x1f"), 0},
        {QStringLiteral("+"), 0},
        {QStringLiteral("99999999999999999999"), 0},
        {QStringLiteral(""), 0},
        {none, 0},
    };
    for (const auto& c : httpCases) {
        // An agent is passed although Error::http() takes none; the equality below holds only if
        // rebuild() drops it.
        const Error error = Error::rebuild(Kind::http, QStringLiteral("Claude"), c.detail, std::nullopt);
        EXPECT_EQ(error, Error::http(c.status)) << c.detail.value_or(QStringLiteral("(none)")).toStdString();
    }
    // The fallback status is shown like a real one, so an unreadable detail still yields a
    // complete label and sentence.
    const Error zero = Error::rebuild(Kind::http, {}, QStringLiteral("x"), std::nullopt);
    EXPECT_EQ(zero.shortLabel(), "HTTP 0");
    EXPECT_EQ(zero.errorDescription(), "Usage endpoint returned HTTP 0.");

    // The detail serves http, decoding and transport only; the agent the first three.
    EXPECT_EQ(Error::rebuild(Kind::unauthorized, QStringLiteral("Cursor"), QStringLiteral("401"), now),
              Error::unauthorized(QStringLiteral("Cursor")));
    // Of the three extras only the date survives here; agent and detail must not leak in, or a
    // rebuilt error would differ from a fresh one.
    EXPECT_EQ(Error::rebuild(Kind::rateLimited, QStringLiteral("Cursor"), QStringLiteral("x"), now),
              Error::rateLimited(now));
    EXPECT_EQ(Error::rebuild(Kind::rateLimited, {}, none, std::nullopt), Error::rateLimited(std::nullopt));
    EXPECT_EQ(Error::rebuild(Kind::invalidResponse, {}, QStringLiteral("x"), now), Error::invalidResponse());
    // A missing detail becomes empty text, which leaves the message ending right after its colon
    // and space.
    const Error decoding = Error::rebuild(Kind::decoding, {}, none, std::nullopt);
    EXPECT_EQ(decoding, Error::decoding(QString()));
    EXPECT_EQ(decoding.errorDescription(), "Couldn't read the usage response: ");
    EXPECT_EQ(Error::rebuild(Kind::transport, {}, QStringLiteral("refused"), std::nullopt),
              Error::transport(QStringLiteral("refused")));

    // What an account stores beside the kind.
    EXPECT_EQ(Error::http(503).storedDetail(), QStringLiteral("503"));
    EXPECT_EQ(Error::decoding(QStringLiteral("bad")).storedDetail(), QStringLiteral("bad"));
    // Empty text is still a stored value. The two checks after it expect an empty optional
    // instead, so "no detail" and "a detail that is empty" remain distinct.
    EXPECT_EQ(Error::transport(QString()).storedDetail(), QString());
    // The retry date is not part of the detail: it travels separately through retryAfter() and is
    // the last argument of rebuild().
    EXPECT_FALSE(Error::rateLimited(now).storedDetail());
    EXPECT_FALSE(Error::notSignedIn(QStringLiteral("Codex")).storedDetail());
}

TEST(AgentUsageError, MessagesLabelsAndTransience) {
    const QString codex = QStringLiteral("Codex");
    const struct {
        Error error;
        const char* message;
        const char* label;
        // False in the three sign-in rows, which the user has to resolve, and true in the others,
        // where a later attempt may succeed by itself.
        bool transient;
    } cases[] = {
        {Error::notSignedIn(codex), "No Codex sign-in found on this computer. Sign in with the Codex CLI.",
         "Not signed in", false},
        {Error::credentialsExpired(codex), "Codex credentials expired. Run Codex once to refresh them.",
         "Sign-in expired", false},
        {Error::unauthorized(QStringLiteral("Claude")), "Claude rejected the stored credentials.",
         "Sign-in rejected", false},
        {Error::rateLimited(std::nullopt), "Rate limited. Try again shortly.", "Rate limited", true},
        {Error::rateLimited(now.addSecs(300)), "Rate limited. Retrying in 5 minutes.", "Rate limited", true},
        {Error::rateLimited(now.addSecs(-120)), "Rate limited. Retrying 2 minutes ago.", "Rate limited",
         true},
        {Error::http(503), "Usage endpoint returned HTTP 503.", "HTTP 503", true},
        {Error::invalidResponse(), "Usage endpoint returned an unexpected response.", "Unexpected response",
         true},
        {Error::decoding(QStringLiteral("missing key 'x'")),
         "Couldn't read the usage response: missing key 'x'", "Unexpected response", true},
        {Error::transport(QStringLiteral("Connection refused")), "Network error: Connection refused",
         "Unreachable", true},
    };
    for (const auto& c : cases) {
        // Both arguments matter to the rate-limit rows: the date is worded relative to the given
        // instant, so 300 seconds ahead reads "in 5 minutes".
        EXPECT_EQ(c.error.errorDescription(now, english), QString::fromUtf8(c.message));
        EXPECT_EQ(c.error.shortLabel(), QString::fromUtf8(c.label));
        EXPECT_EQ(c.error.isTransient(), c.transient) << c.message;
    }
    // The retry date reads in the locale's words.
    EXPECT_EQ(Error::rateLimited(now.addSecs(300)).errorDescription(now, QLocale(QStringLiteral("de_DE"))),
              "Rate limited. Retrying in 5 Minuten.");
    // what() is the message as it read when made.
    EXPECT_STREQ(Error::http(404).what(), "Usage endpoint returned HTTP 404.");
}

TEST(AgentUsageError, EqualityAndHash) {
    EXPECT_NE(Error::rateLimited(now), Error::rateLimited(std::nullopt));
    EXPECT_EQ(Error::rateLimited(std::nullopt), Error::rateLimited(std::nullopt));
    // A shared label does not make two errors equal: both read "Unexpected response", yet their
    // kinds differ.
    EXPECT_NE(Error::decoding(QString()), Error::invalidResponse());
    EXPECT_EQ(Error::decoding(QString()).shortLabel(), Error::invalidResponse().shortLabel());
    EXPECT_NE(Error::decoding(QStringLiteral("a")), Error::transport(QStringLiteral("a")));
    EXPECT_NE(Error::notSignedIn(QStringLiteral("Codex")), Error::notSignedIn(QStringLiteral("ChatGPT")));
    EXPECT_NE(Error::notSignedIn(QStringLiteral("Codex")), Error::unauthorized(QStringLiteral("Codex")));

    // QSet relies on qHash() and operator== together. Seven insertions with two repeats, the
    // undated rate limit and HTTP 500, must leave five elements.
    QSet<Error> set;
    set.insert(Error::rateLimited(std::nullopt));
    set.insert(Error::rateLimited(std::nullopt));
    set.insert(Error::rateLimited(now));
    set.insert(Error::http(500));
    set.insert(Error::http(500));
    set.insert(Error::decoding(QStringLiteral("x")));
    set.insert(Error::transport(QStringLiteral("x")));
    EXPECT_EQ(set.size(), 5);
    // Equal errors hash alike, among them one rebuilt from what an account
    // stores of it.
    for (const Error& original :
         {Error::rateLimited(now), Error::http(500), Error::transport(QStringLiteral("x")),
          Error::unauthorized(QStringLiteral("Claude"))}) {
        // The four accessors are all that rebuild() needs, whatever the kind.
        const Error rebuilt =
            Error::rebuild(original.kind(), original.agent(), original.storedDetail(), original.retryAfter());
        EXPECT_EQ(rebuilt, original) << original.what();
        // Needed for lookups: equal errors with different hashes could both end up in one set.
        EXPECT_EQ(qHash(rebuilt), qHash(original)) << original.what();
    }
    // Unequal values may share a hash in general; this check makes sure the retry date is mixed
    // into it.
    EXPECT_NE(qHash(Error::rateLimited(now)), qHash(Error::rateLimited(std::nullopt)));
}
