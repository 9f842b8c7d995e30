/*
 * Pins the sentences users read for update errors, and when two such errors count as equal. A
 * table pairs errors with their full text, which has to come out of both description() and what().
 * After it come the shortening of a digest whose first character takes two UTF-16 units, and
 * comparisons that vary the kind and the detail in turn.
 */
#include "update/AppUpdateError.h"

#include <gtest/gtest.h>

TEST(AppUpdateError, Descriptions) {
    // Twenty characters, so that the shortening shows: the message keeps the first twelve,
    // 0123456789ab, and adds an ellipsis. The ellipsis comes even where nothing was cut: "abc"
    // becomes abc and an ellipsis, and an empty digest the ellipsis alone.
    const QString digest = QStringLiteral("0123456789abcdef0123");
    const struct {
        AppUpdateError error;
        QString description;
    } cases[] = {
        {AppUpdateError::feedUnreachable(QStringLiteral("No answer.")),
         QStringLiteral("Could not reach the update server. No answer.")},
        {AppUpdateError::downloadFailed(QStringLiteral("The server answered 404.")),
         QStringLiteral("The download failed. The server answered 404.")},
        {AppUpdateError::digestMismatch(digest, QStringLiteral("fedcba9876543210fedc")),
         QStringLiteral("The download does not match its checksum (expected 0123456789ab\u2026, got "
                        "fedcba987654\u2026). Zorvan did not install it.")},
        {AppUpdateError::digestMismatch(QStringLiteral("abc"), QString()),
         QStringLiteral(
             "The download does not match its checksum (expected abc\u2026, got \u2026). Zorvan did "
             "not install it.")},
        {AppUpdateError::extractionFailed(QStringLiteral("bad zip")),
         QStringLiteral("The download could not be unpacked. bad zip")},
        {AppUpdateError::identityMismatch(QStringLiteral("It carries no build number.")),
         QStringLiteral("The downloaded app is not Zorvan. It carries no build number.")},
        {AppUpdateError::signatureInvalid(QStringLiteral("x is missing.")),
         QStringLiteral("The downloaded app is not signed by Zorvan's developer certificate. x is missing.")},
        {AppUpdateError::downgradeRefused(QStringLiteral("141"), QStringLiteral("142")),
         QStringLiteral(
             "The update server offered build 141, older than the running build 142. Zorvan did not "
             "install it.")},
        {AppUpdateError::bundleNotWritable(QStringLiteral("/opt/Zorvan")),
         QStringLiteral(
             "Zorvan cannot replace itself at /opt/Zorvan. Run Zorvan from its release folder in a "
             "place you can write to, and try again.")},
        {AppUpdateError::handoffFailed(QStringLiteral("No space.")),
         QStringLiteral("The installer could not start. No space.")},
        {AppUpdateError::feedMalformed(),
         QStringLiteral("The update server sent something Zorvan could not read.")},
        {AppUpdateError::bundleNotFound(), QStringLiteral("The download contained no Zorvan app.")},
        {AppUpdateError::manifestRefused(QStringLiteral("MANIFEST gives bin/x a set-id or sticky bit.")),
         QStringLiteral("The downloaded update is signed, but its file list is not one Zorvan installs. "
                        "MANIFEST gives bin/x a set-id or sticky bit. Keep using this version until a "
                        "corrected release is offered.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.description(), c.description);
        // Compared as UTF-8 bytes, so an ellipsis that was lost or changed on the way from QString
        // to what() fails here even when description() is right.
        EXPECT_STREQ(c.error.what(), c.description.toStdString().c_str());
    }
    // A character beyond the basic plane counts as one of the twelve.
    EXPECT_TRUE(AppUpdateError::digestMismatch(QStringLiteral("\U0001F600bcdefghijklmn"), QString())
                    .description()
                    .contains(QStringLiteral("\U0001F600bcdefghijkl\u2026,")));

    // Equality takes in both kind and detail. The installer tests compare whole errors and rely on
    // this: if the detail were ignored, they would accept a refusal given for another reason.
    EXPECT_EQ(AppUpdateError::downloadFailed(QStringLiteral("a")),
              AppUpdateError::downloadFailed(QStringLiteral("a")));
    EXPECT_FALSE(AppUpdateError::downloadFailed(QStringLiteral("a")) ==
                 AppUpdateError::extractionFailed(QStringLiteral("a")));
    EXPECT_FALSE(AppUpdateError::downloadFailed(QStringLiteral("a")) ==
                 AppUpdateError::downloadFailed(QStringLiteral("b")));
}
