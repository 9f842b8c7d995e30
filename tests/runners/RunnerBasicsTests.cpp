/*
 * Checks the texts that runners produce when something goes wrong: the standard error kept for a
 * report, and the wording of errors. The collector tests use one collector for several rounds,
 * which works because drain hands over the text and empties the collector. The error tests compare
 * the sentence meant for the user with the text meant for the log, then go through all listed
 * kinds to make sure that the names used in the log do not leak into the sentences.
 */
#include "runners/AgentModelsError.h"
#include "runners/AgentRunnerError.h"
#include "runners/StderrCollector.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(StderrCollector, KeepsHeadAndRecentTail) {
    StderrCollector collector;
    EXPECT_EQ(collector.drain(), QString());

    // 6,000 bytes go past the 4,000-byte head but fit in head and tail together (4,000 + 12,000),
    // so the two parts must join without a gap. The empty append in between must change nothing.
    collector.append(QByteArray(3000, 'a'));
    collector.append(QByteArray());
    collector.append(QByteArray(3000, 'b'));
    // Nothing dropped, so no marker.
    EXPECT_EQ(collector.drain(), QString(3000, u'a') + QString(3000, u'b'));
    EXPECT_EQ(collector.drain(), QString());

    // Exactly the limit of 16,000 bytes: still whole. The next round has one byte more, so one
    // byte is dropped and the marker appears between head and tail.
    collector.append(QByteArray(4000 + 12000, 'c'));
    EXPECT_EQ(collector.drain(), QString(16000, u'c'));
    collector.append(QByteArray(4000 + 12001, 'd'));
    EXPECT_EQ(collector.drain(), QString(4000, u'd') + QStringLiteral("\n[\u2026]\n") + QString(12000, u'd'));

    // The letter changes every 1,000 bytes, so a head or tail cut in the wrong place shows. The
    // tail starts at 40,000 - 12,000 = 28,000, where the letter is 'C' (28 % 26 = 2).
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
    // Only 4,002 bytes, so nothing is dropped: the two halves of the character, split between head
    // and tail, must be joined before they are decoded.
    EXPECT_EQ(collector.drain(), QString(3999, u'x') + QStringLiteral("\u00e9y"));

    // 3,999 + 2 + 12,000 + 1 = 16,002 bytes, two over the limit. The second byte of "é" and the
    // first 'z' are dropped, which leaves the head ending in half a character and the tail holding
    // 11,999 'z' and the 'y'.
    collector.append(QByteArray(3999, 'x') + QByteArray("\xc3\xa9") + QByteArray(12000, 'z') +
                     QByteArray("y"));
    const QString text = collector.drain();
    EXPECT_EQ(text.left(3999), QString(3999, u'x'));
    EXPECT_TRUE(text.contains(QChar::ReplacementCharacter));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n[\u2026]\n") + QString(11999, u'z') + u'y'));
}

TEST(AgentRunnerError, DescriptionsAreSentencesAndTheCaseGoesToTheLog) {
    // A payload of nothing but white space counts as no standard error, and one with white space
    // around it is trimmed, in both the description and the log text.
    const struct {
        AgentRunnerError error;
        QString description;
        QString debugText;
    } cases[] = {
        {AgentRunnerError::agentExitedSilently(QStringLiteral(" \n\n ")),
         QStringLiteral("The agent ended without an answer and wrote no error."),
         QStringLiteral("agentExitedSilently (no stderr)")},
        {AgentRunnerError::agentExitedSilently(QStringLiteral("  boom \n")),
         QStringLiteral("The agent ended without an answer: boom"),
         QStringLiteral("agentExitedSilently: boom")},
        {AgentRunnerError::rpc(QStringLiteral("session/new: missing sessionId")),
         QStringLiteral("The agent answered with an error: session/new: missing sessionId"),
         QStringLiteral("rpc(session/new: missing sessionId)")},
        {AgentRunnerError::busy(), QStringLiteral("The agent is still working on the previous prompt."),
         QStringLiteral("busy")},
        {AgentRunnerError::spawnFailed(), QStringLiteral("The agent could not be started."),
         QStringLiteral("spawnFailed")},
        {AgentRunnerError::cannotStart(QStringLiteral("Claude Code"), QStringLiteral("~/x does not exist.")),
         QStringLiteral("Claude Code could not be started: ~/x does not exist."),
         QStringLiteral("spawnFailed: Claude Code could not be started: ~/x does not exist.")},
        {AgentRunnerError::processDied(), QStringLiteral("The agent's process ended unexpectedly."),
         QStringLiteral("processDied")},
        {AgentRunnerError::notConnected(), QStringLiteral("The agent is not running."),
         QStringLiteral("notConnected")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.description(), c.description);
        // Code that catches std::exception sees only what(), so it has to carry the same sentence.
        EXPECT_EQ(QString::fromUtf8(c.error.what()), c.description);
        EXPECT_EQ(c.error.debugText(), c.debugText);
    }
}

TEST(RunnerErrors, NoFailureTextNamesACase) {
    // What reaches the screen (a failure item, a caption) is the description.
    QStringList texts;
    QStringList caseNames;
    // Takes the leading letters of the log text as the case name: "agentExitedSilently (no
    // stderr)" gives "agentExitedSilently", and "rpc(boom)" would give "rpc".
    static const QRegularExpression caseName(QStringLiteral("^[A-Za-z]+"));
    for (AgentRunnerError::Kind kind : AgentRunnerError::allKinds) {
        // With and without a payload, because the sentence can differ between the two.
        for (const QString& payload : {QString(), QStringLiteral("boom")}) {
            const AgentRunnerError error = AgentRunnerError::of(kind, payload);
            texts << error.description();
            caseNames << caseName.match(error.debugText()).captured();
        }
    }
    for (AgentModelsError::Kind kind : AgentModelsError::allKinds)
        texts << AgentModelsError::of(kind, QStringLiteral("boom")).description();
    // These names are written by hand, not derived from the kinds as above, so a new kind of
    // AgentModelsError needs its name added here to be covered.
    caseNames << QStringLiteral("probeFailed") << QStringLiteral("parseFailed")
              << QStringLiteral("missingBinaryPath");
    for (const QString& text : texts) {
        // An empty description would pass the name check below without saying anything to the
        // user.
        EXPECT_FALSE(text.isEmpty());
        for (const QString& name : caseNames)
            EXPECT_FALSE(text.contains(name)) << text.toStdString() << " names " << name.toStdString();
    }
}
