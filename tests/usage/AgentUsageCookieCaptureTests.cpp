/*
 * Tests how cookies are picked by domain and joined into one header. The capture remembers the
 * header it last reported and gives nothing while that stays the same, so the calls in the second
 * test build on one another and their order matters.
 */
#include "usage/AgentUsageCookieCapture.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

QNetworkCookie cookie(const char* name, const char* value, const char* domain) {
    QNetworkCookie result(name, value);
    result.setDomain(QString::fromLatin1(domain));
    return result;
}

} // namespace

TEST(AgentUsageCookieCapture, DomainMatch) {
    // Subdomains, a leading dot and other letter case match. "evilclaude.ai" ends in the same
    // letters but has no dot before them, so a plain suffix comparison would be wrong.
    const QList<QPair<const char*, bool>> cases = {
        {"claude.ai", true},
        {".claude.ai", true},
        {"api.claude.ai", true},
        {".api.claude.ai", true},
        {"Claude.AI", true},
        {"evilclaude.ai", false},
        {".evilclaude.ai", false},
        {"claude.ai.evil.com", false},
        {"ai", false},
        {"", false},
    };
    for (const auto& [domain, expected] : cases)
        EXPECT_EQ(AgentUsageCookieCapture::matches(QString::fromLatin1(domain), QStringLiteral("claude.ai")),
                  expected)
            << domain;
    // An empty domain to look for must not match everything.
    EXPECT_FALSE(AgentUsageCookieCapture::matches(QStringLiteral("claude.ai"), QString()));
}

TEST(AgentUsageCookieCapture, ReportsEachNewHeaderOnce) {
    AgentUsageCookieCapture capture(QStringLiteral("claude.ai"));
    TestSupport::LogCapture log;

    // Only other domains: nothing.
    EXPECT_EQ(capture.report({cookie("c", "3", "example.com"), cookie("d", "4", "evilclaude.ai")}),
              std::nullopt);

    // Deliberately not in name order and with one foreign cookie. The header expected below is
    // sorted by name and leaves out c.
    const QList<QNetworkCookie> set = {cookie("b", "2", ".claude.ai"), cookie("c", "3", "example.com"),
                                       cookie("a", "1", "claude.ai"),
                                       cookie("sessionKey", "sk-secret", "api.claude.ai")};
    EXPECT_EQ(capture.report(set), QStringLiteral("a=1; b=2; sessionKey=sk-secret"));
    // The same cookies in another order: the same header, not reported again.
    EXPECT_EQ(capture.report({set[3], set[2], set[1], set[0]}), std::nullopt);
    // A look-alike domain's cookie never joins the header.
    EXPECT_EQ(capture.report(set + QList<QNetworkCookie>{cookie("z", "9", "notclaude.ai")}), std::nullopt);
    // A removed cookie changes it; a changed value too.
    EXPECT_EQ(capture.report({set[0], set[2]}), QStringLiteral("a=1; b=2"));
    // Same names as in the last header, but a went from 1 to 5, so values count in the comparison
    // too.
    EXPECT_EQ(capture.report({set[0], cookie("a", "5", "claude.ai")}), QStringLiteral("a=5; b=2"));
    // Equal names keep the order the store listed them in.
    EXPECT_EQ(capture.report({cookie("x", "2", "claude.ai"), cookie("x", "1", "api.claude.ai")}),
              QStringLiteral("x=2; x=1"));

    // The log line gives the names only; the loop below checks that the session value appears in
    // no captured text.
    EXPECT_TRUE(log.contains(QStringLiteral("claude.ai cookies changed: a, b, sessionKey")));
    for (const QString& text : log.texts())
        EXPECT_FALSE(text.contains(QStringLiteral("sk-secret"))) << text.toStdString();
}
