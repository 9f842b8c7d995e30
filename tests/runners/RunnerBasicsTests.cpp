#include "runners/AgentRunnerError.h"
#include "runners/StderrCollector.h"

#include <gtest/gtest.h>

TEST(StderrCollector, KeepsHeadAndRecentTail) {
    StderrCollector collector;
    EXPECT_EQ(collector.drain(), QString());

    collector.append(QByteArray(3000, 'a'));
    collector.append(QByteArray());
    collector.append(QByteArray(3000, 'b'));
    // Nothing dropped, so no marker.
    EXPECT_EQ(collector.drain(), QString(3000, u'a') + QString(3000, u'b'));
    EXPECT_EQ(collector.drain(), QString());

    collector.append(QByteArray(4000 + 12000, 'c'));
    EXPECT_EQ(collector.drain(), QString(16000, u'c'));
    collector.append(QByteArray(4000 + 12001, 'd'));
    EXPECT_EQ(collector.drain(), QString(4000, u'd') + QStringLiteral("\n[\u2026]\n") + QString(12000, u'd'));

    QByteArray big;
    for (int i = 0; i < 40000; ++i)
        big.append(char('A' + (i / 1000) % 26));
    collector.append(big);
    EXPECT_EQ(collector.drain(), QString::fromLatin1(big.left(4000)) + QStringLiteral("\n[\u2026]\n") +
                                     QString::fromLatin1(big.mid(28000)));
}

TEST(StderrCollector, CutMultiByteCharactersBecomeReplacements) {
    StderrCollector collector;
    // "é" is two bytes; the 4,000-byte head ends after its first byte.
    collector.append(QByteArray(3999, 'x') + QByteArray("\xc3\xa9") + QByteArray("y"));
    EXPECT_EQ(collector.drain(), QString(3999, u'x') + QStringLiteral("\u00e9y"));

    collector.append(QByteArray(3999, 'x') + QByteArray("\xc3\xa9") + QByteArray(12000, 'z') +
                     QByteArray("y"));
    const QString text = collector.drain();
    EXPECT_EQ(text.left(3999), QString(3999, u'x'));
    EXPECT_TRUE(text.contains(QChar::ReplacementCharacter));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n[\u2026]\n") + QString(11999, u'z') + u'y'));
}

TEST(AgentRunnerError, Descriptions) {
    const std::pair<AgentRunnerError, QString> cases[] = {
        {AgentRunnerError::agentExitedSilently(QStringLiteral(" \n\n ")),
         QStringLiteral("agentExitedSilently (no stderr)")},
        {AgentRunnerError::agentExitedSilently(QStringLiteral("  boom \n")),
         QStringLiteral("agentExitedSilently: boom")},
        {AgentRunnerError::rpc(QStringLiteral("session/new: missing sessionId")),
         QStringLiteral("rpc(session/new: missing sessionId)")},
        {AgentRunnerError::busy(), QStringLiteral("busy")},
        {AgentRunnerError::spawnFailed(), QStringLiteral("spawnFailed")},
        {AgentRunnerError::processDied(), QStringLiteral("processDied")},
        {AgentRunnerError::notConnected(), QStringLiteral("notConnected")},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.description(), text);
        EXPECT_EQ(QString::fromUtf8(error.what()), text);
    }
}
