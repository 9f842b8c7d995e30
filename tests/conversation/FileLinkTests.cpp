/*
 * Checks how links in messages are turned into files: splitting a line number off the end, telling
 * paths from web addresses, and resolving and opening a path against a project root. The opening
 * test works on real files in a temporary folder and passes an opener that only records the
 * addresses it gets, so nothing is launched and both the result and the target can be compared.
 */
#include "TestSupport.h"
#include "conversation/MessageFileLink.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using MessageFileLink::OpenResult;

namespace {
void touch(const QString& path, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed ASSERT leaves only this helper; the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}
} // namespace

TEST(MessageFileLink, SplitPosition) {
    struct Case {
        const char* in;
        const char* path;
        std::optional<qint64> line;
    };
    const Case cases[] = {
        {"notes.txt:12:5", "notes.txt", 12},    {"notes.txt:12", "notes.txt", 12},
        {"notes.txt:12:", "notes.txt:12:", {}}, {"a:b:7", "a:b", 7},
        {"plain.md", "plain.md", {}},           {"x:1:2:3", "x:1", 2},
    };
    for (const Case& c : cases) {
        const auto [path, line] = MessageFileLink::splitPosition(QString::fromUtf8(c.in));
        EXPECT_EQ(path, QString::fromUtf8(c.path)) << c.in;
        EXPECT_EQ(line, c.line) << c.in;
    }
}

TEST(MessageFileLink, PathOfLinks) {
    EXPECT_EQ(MessageFileLink::path(QStringLiteral("https://example.com/a")), std::nullopt);
    EXPECT_EQ(MessageFileLink::path(QStringLiteral("mailto:a@b.c")), std::nullopt);
    EXPECT_EQ(MessageFileLink::path(QStringLiteral("docs/Guide%20One.md")),
              QStringLiteral("docs/Guide One.md"));
    // Read as a URL, this would have the scheme "guide.md", as dots are allowed in schemes; it
    // must still count as a path. The position is left on, since splitting it off is a separate
    // step.
    EXPECT_EQ(MessageFileLink::path(QStringLiteral("Guide.md:42")), QStringLiteral("Guide.md:42"));
    EXPECT_EQ(MessageFileLink::path(QStringLiteral("file:///abs/x.txt")), QStringLiteral("/abs/x.txt"));
}

TEST(MessageFileLink, OpensInsideRefusesEscapesAndShowsExecutables) {
    QTemporaryDir base;
    // The project is a subfolder, so that outside.txt can lie next to it, within the temporary
    // folder but beyond the root.
    const QString root = base.filePath(QStringLiteral("p"));
    touch(root + QStringLiteral("/docs/Guide.md"));
    touch(root + QStringLiteral("/b.txt"));
    touch(root + QStringLiteral("/tool.sh"), true);
    touch(root + QStringLiteral("/app.desktop"));
    // The colon here belongs to the file's name, and the link to it must not be cut there.
    touch(root + QStringLiteral("/odd.md:v2.txt"));
    touch(base.filePath(QStringLiteral("outside.txt")));
    QFile::link(base.filePath(QStringLiteral("outside.txt")), root + QStringLiteral("/link-out.txt"));

    QList<QUrl> opened;
    const MessageFileLink::UrlOpener opener = [&](const QUrl& u) { opened << u; };
    auto openLink = [&](const QString& link, std::optional<QString> r) {
        // Cleared on each call, so a case can't be satisfied by what an earlier one opened.
        opened.clear();
        return MessageFileLink::open(link, r, opener);
    };
    // Opened paths are expected in canonical form, and the temporary folder may itself be reached
    // through a link. This has to come after the files are made, as the canonical path of
    // something that doesn't exist is empty.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();

    struct Case {
        QString link;
        OpenResult result;
        QString opened; // local path, empty for nothing
    };
    // "Guide.md:42" is discarded because the file lies in docs and a bare name is looked up only
    // at the root, not searched for. For the links left to the system, the opener must stay unused
    // as well.
    const Case cases[] = {
        {QStringLiteral("docs/Guide.md"), OpenResult::handled,
         canonicalRoot + QStringLiteral("/docs/Guide.md")},
        {QStringLiteral("Guide.md:42"), OpenResult::discarded, {}},
        {QStringLiteral("b.txt:7"), OpenResult::handled, canonicalRoot + QStringLiteral("/b.txt")},
        {QStringLiteral("docs/Guide.md:42:3"), OpenResult::handled,
         canonicalRoot + QStringLiteral("/docs/Guide.md")},
        {QStringLiteral("./docs/../b.txt"), OpenResult::handled, canonicalRoot + QStringLiteral("/b.txt")},
        {QStringLiteral("docs"), OpenResult::handled, canonicalRoot + QStringLiteral("/docs")},
        {QStringLiteral("odd.md:v2.txt"), OpenResult::handled,
         canonicalRoot + QStringLiteral("/odd.md:v2.txt")},
        // Escapes out of the project, by ".." or by a symbolic link, open nothing.
        {QStringLiteral("../outside.txt"), OpenResult::discarded, {}},
        {QStringLiteral("link-out.txt"), OpenResult::discarded, {}},
        // Executables and .desktop files are shown in their folder, never run.
        {QStringLiteral("tool.sh"), OpenResult::handled, canonicalRoot},
        {QStringLiteral("app.desktop"), OpenResult::handled, canonicalRoot},
        {QStringLiteral("missing.txt:3"), OpenResult::discarded, {}},
        {QStringLiteral("https://example.com"), OpenResult::systemAction, {}},
        {QStringLiteral("mailto:a@b.c"), OpenResult::systemAction, {}},
        {QStringLiteral("ftp://example.com/x"), OpenResult::discarded, {}},
        {QStringLiteral("javascript:alert(1)"), OpenResult::discarded, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(openLink(c.link, root), c.result) << c.link.toStdString();
        if (c.opened.isEmpty())
            EXPECT_TRUE(opened.isEmpty()) << c.link.toStdString();
        else
            EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(c.opened)}) << c.link.toStdString();
    }
    // Absolute paths name their file outright; a relative one needs a root.
    EXPECT_EQ(openLink(base.filePath(QStringLiteral("outside.txt")) + QStringLiteral(":3:9"), std::nullopt),
              OpenResult::handled);
    // The capture starts only now, so the message it looks for can't come from the cases above.
    TestSupport::LogCapture capture;
    EXPECT_EQ(openLink(QStringLiteral("docs/Guide.md"), std::nullopt), OpenResult::discarded);
    EXPECT_TRUE(capture.contains(QStringLiteral("no file behind message link: docs/Guide.md")));
}

TEST(MessageFileLink, TildeExpandsToHome) {
    // The file goes into the real home folder, so the process id in its name keeps test programs
    // running at the same time apart.
    const QString name = QStringLiteral("zorvan-link-test-%1.txt").arg(QCoreApplication::applicationPid());
    touch(QDir::homePath() + QLatin1Char('/') + name);
    EXPECT_EQ(MessageFileLink::resolve(QStringLiteral("~/") + name, std::nullopt),
              QFileInfo(QDir::homePath() + QLatin1Char('/') + name).canonicalFilePath());
    // EXPECT_EQ doesn't end the test when it fails, so the file is removed from the home folder
    // either way.
    QFile::remove(QDir::homePath() + QLatin1Char('/') + name);
}
