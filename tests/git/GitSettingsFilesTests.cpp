/*
 * Runs one table of cases through `GitSettingsFiles::judge`, each in a fresh repository. A row's
 * `make` puts something, or nothing, at `.gitignore`; the loop then opens the repository's top
 * folder, has the file judged relative to it, and compares only the kind of finding.
 */
#include "GitTestRepo.h"
#include "git/GitSettingsFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A file is judged at its bounds, by what libgit2 keeps of it: its bytes,
// and its lines that hold anything; a FIFO or a device is no file.
TEST(GitSettingsFiles, JudgesAFileAtItsBounds) {
    using Kind = GitSettingsFiles::Finding::Kind;
    struct Row {
        const char* name;
        std::function<void(const GitTestRepo&, const QString& at)> make;
        // Empty when the judge must raise no finding, which holds for a missing file too.
        std::optional<Kind> found;
    };
    // Kept short because both bounds give `tooLarge`: `maxLines` of these must stay within
    // `maxBytes`.
    const QByteArray line = "*.o\n";
    const std::vector<Row> rows{
        {"as many lines as the bound",
         [&](const GitTestRepo& r, const QString& at) {
             r.write(at, line.repeated(GitSettingsFiles::maxLines));
         },
         std::nullopt},
        {"one line more",
         [&](const GitTestRepo& r, const QString& at) {
             // The last line has no newline and must still count, making `maxLines + 1`.
             r.write(at, line.repeated(GitSettingsFiles::maxLines) + "*.a");
         },
         Kind::tooLarge},
        {"blank lines do not count",
         [&](const GitTestRepo& r, const QString& at) {
             // Twice `maxLines` newlines, yet only one line holds anything.
             r.write(at, QByteArray("\n").repeated(GitSettingsFiles::maxLines * 2) + line);
         },
         std::nullopt},
        {"as many bytes as the bound",
         [&](const GitTestRepo& r, const QString& at) { r.sparse(at, GitSettingsFiles::maxBytes); },
         std::nullopt},
        {"one byte more",
         [&](const GitTestRepo& r, const QString& at) { r.sparse(at, GitSettingsFiles::maxBytes + 1); },
         Kind::tooLarge},
        {"a FIFO",
         [&](const GitTestRepo& r, const QString& at) {
             // A failed ASSERT leaves only this lambda; the row would go on and miss its expected
             // kind.
             ASSERT_EQ(::mkfifo(QFile::encodeName(r.file(at)).constData(), 0600), 0);
         },
         Kind::notAFile},
        {"a link to a device",
         [&](const GitTestRepo& r, const QString& at) { QFile::link("/dev/zero", r.file(at)); },
         Kind::notAFile},
        {"missing", [](const GitTestRepo&, const QString&) {}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GitTestRepo repo;
        row.make(repo, ".gitignore");
        // `O_PATH` gives a descriptor that serves as a base for relative lookups, not for reading
        // the folder.
        const int top = ::open(QFile::encodeName(repo.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(top, 0);
        const std::optional<GitSettingsFiles::Finding> found =
            GitSettingsFiles::judge(top, ".gitignore", repo.file(".gitignore"));
        ::close(top);
        EXPECT_EQ(found ? std::optional(found->kind) : std::nullopt, row.found);
    }
}
