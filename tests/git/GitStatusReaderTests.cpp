#include "GitTestRepo.h"
#include "TestSupport.h"
#include "git/GitDiffBudget.h"
#include "git/GitStatusReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <tuple>

#include <sys/stat.h>

using TestSupport::await;

namespace {

QByteArray lines(int count, const char* prefix = "line") {
    QByteArray out;
    for (int i = 1; i <= count; ++i)
        out += QByteArray(prefix) + ' ' + QByteArray::number(i) + '\n';
    return out;
}

// (path, old path, status letter, insertions, deletions, binary): one row of a listing.
using Row = std::tuple<QString, QString, char, qint64, qint64, bool>;

char letter(GitFileStatus status) {
    switch (status) {
    case GitFileStatus::added:
        return 'A';
    case GitFileStatus::modified:
        return 'M';
    case GitFileStatus::deleted:
        return 'D';
    case GitFileStatus::renamed:
        return 'R';
    case GitFileStatus::untracked:
        return '?';
    case GitFileStatus::typeChanged:
        return 'T';
    }
    return 0;
}

std::map<QString, Row> rows(const QList<GitFileChange>& changes) {
    std::map<QString, Row> out;
    for (const GitFileChange& c : changes)
        out[c.path] = {c.path,    c.oldPath.value_or(QString()), letter(c.status), c.insertions, c.deletions,
                       c.isBinary};
    return out;
}

// `git diff --numstat -z` as path → (old path, insertions, deletions, binary).
std::map<QString, std::tuple<QString, qint64, qint64, bool>> numstat(const QByteArray& z) {
    std::map<QString, std::tuple<QString, qint64, qint64, bool>> out;
    const QList<QByteArray> fields = z.split('\0');
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QList<QByteArray> head = fields[i].split('\t');
        if (head.size() < 3)
            continue;
        const bool binary = head[0] == "-";
        QString oldPath;
        QString path = QString::fromUtf8(head[2]);
        if (head[2].isEmpty()) { // a rename: old and new path follow
            oldPath = QString::fromUtf8(fields[++i]);
            path = QString::fromUtf8(fields[++i]);
        }
        out[path] = {oldPath, binary ? 0 : head[0].toLongLong(), binary ? 0 : head[1].toLongLong(), binary};
    }
    return out;
}

// `git status --porcelain=v2` as path → (staged letter, unstaged letter), '.' for none.
std::map<QString, std::pair<char, char>> porcelain(const QByteArray& text) {
    std::map<QString, std::pair<char, char>> out;
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith("? ")) {
            out[QString::fromUtf8(line.mid(2))] = {'.', '?'};
        } else if (line.startsWith("1 ") || line.startsWith("2 ")) {
            const QList<QByteArray> parts = line.split(' ');
            const int pathField = line[0] == '1' ? 8 : 9;
            const QByteArray path = parts.mid(pathField).join(' ').split('\t').first();
            out[QString::fromUtf8(path)] = {parts[1][0], parts[1][1]};
        }
    }
    return out;
}

// Compares the reader's lists, line counts and totals with the git CLI's on
// `repo`; the CLI's total of inserted lines.
qint64 expectSameAsCli(const GitTestRepo& repo, GitStatusReader& reader) {
    // Which paths changed on which side, and how.
    const GitWorkingCopyDetails details = await(reader.workingCopyFiles(repo.url()));
    const auto status = porcelain(repo.git({"status", "--porcelain=v2"}));
    std::map<QString, std::pair<char, char>> ours;
    for (const auto& [path, row] : rows(details.staged))
        ours[path].first = std::get<2>(row);
    for (const auto& [path, row] : rows(details.unstaged))
        ours[path].second = std::get<2>(row);
    for (auto& [path, sides] : ours) {
        sides.first = sides.first ? sides.first : '.';
        sides.second = sides.second ? sides.second : '.';
    }
    EXPECT_EQ(ours, status);

    // Line counts, renames and binary flags on each side.
    auto compare = [](const QList<GitFileChange>& changes, const QByteArray& cli) {
        auto expected = numstat(cli);
        for (const auto& [path, row] : rows(changes)) {
            if (std::get<2>(row) == '?') {
                EXPECT_EQ(std::make_tuple(std::get<3>(row), std::get<4>(row), std::get<5>(row)),
                          std::make_tuple(qint64(0), qint64(0), false))
                    << path.toStdString();
                continue;
            }
            ASSERT_TRUE(expected.count(path)) << path.toStdString();
            const auto& [oldPath, ins, del, bin] = expected[path];
            EXPECT_EQ(std::make_tuple(std::get<1>(row), std::get<3>(row), std::get<4>(row), std::get<5>(row)),
                      std::make_tuple(oldPath, ins, del, bin))
                << path.toStdString();
            expected.erase(path);
        }
        EXPECT_TRUE(expected.empty()) << "missing: " << expected.begin()->first.toStdString();
    };
    compare(details.unstaged, repo.git({"diff", "--numstat", "-z", "-M"}));
    compare(details.staged, repo.git({"diff", "--cached", "--numstat", "-z", "-M"}));

    // The totals diff HEAD against the working tree in one pass.
    qint64 insertions = 0;
    qint64 deletions = 0;
    for (const auto& [path, row] : numstat(repo.git({"diff", "--numstat", "-z", "-M", "HEAD"}))) {
        insertions += std::get<1>(row);
        deletions += std::get<2>(row);
    }
    EXPECT_EQ(await(reader.workingCopyStat(repo.url())), GitWorkingCopyStat(insertions, deletions));
    return insertions;
}

} // namespace

TEST(GitStatusReader, MatchesTheGitCli) {
    GitTestRepo remote(true);
    GitTestRepo repo;
    QByteArray binary("\x00\x01\x02binary", 9);
    repo.write("keep.txt", lines(5));
    repo.write("mod.txt", lines(10));
    repo.write("both.txt", lines(10));
    repo.write("gone.txt", lines(4));
    repo.write("moved-src.txt", lines(6, "moved"));
    repo.write("bin.dat", binary);
    repo.write("gone-dir/a.txt", lines(3));
    repo.write("gone-dir/sub/b.txt", lines(2));
    repo.write(".gitignore", "build/\n*.log\n");
    repo.commitAll("one");
    repo.write("keep.txt", lines(6));
    repo.commitAll("two");
    repo.git({"remote", "add", "origin", remote.path()});
    repo.git({"push", "-q", "-u", "origin", "main"});
    repo.git({"reset", "-q", "--hard", "HEAD~1"}); // behind 1
    repo.write("ahead.txt", "a\n");
    repo.commitAll("three"); // ahead 1

    QByteArray mod = lines(10);
    mod.replace("line 2\n", "LINE 2\n");
    repo.write("mod.txt", mod + "x\ny\n");
    QByteArray both = lines(10);
    repo.write("both.txt", both.replace("line 1\n", "first\n"));
    repo.git({"add", "both.txt"});
    repo.write("both.txt", both.replace("line 9\n", "ninth\n"));
    QFile::remove(repo.file("gone.txt"));
    QDir().mkpath(repo.file("sub"));
    repo.git({"mv", "moved-src.txt", "sub/moved-dst.txt"});
    repo.write("added.txt", lines(3, "fresh")); // unlike gone.txt, so git -M pairs nothing
    repo.git({"add", "added.txt"});
    repo.write("bin.dat", binary + "more");
    repo.write("u.txt", lines(2));
    repo.write("newdir/a.txt", lines(2));
    repo.write("newdir/b/c.txt", lines(2));
    repo.write("build/out.o", "ignored\n"); // ignored folders and files stay out
    repo.write("sub/trace.log", "ignored\n");
    repo.write("only-ignored/x.log", "ignored\n");
    // A folder removed from the index and the working tree: only HEAD still has it.
    repo.git({"rm", "-r", "-q", "gone-dir"});

    // In one piece, and split in shares (the staged move pairs across two shares).
    for (const int helpers : {1, 3}) {
        SCOPED_TRACE(helpers);
        GitStatusReader reader;
        reader.setSharesForTesting(helpers);
        const GitWorkingCopyDetails details = await(reader.workingCopyFiles(repo.url()));
        EXPECT_EQ(details.branch,
                  QString::fromUtf8(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}).trimmed()));
        EXPECT_EQ(QByteArray::number(details.ahead) + '\t' + QByteArray::number(details.behind),
                  repo.git({"rev-list", "--left-right", "--count", "HEAD...@{u}"}).trimmed());
        EXPECT_EQ(details.ahead, 1);

        EXPECT_GT(expectSameAsCli(repo, reader), 0);
        EXPECT_TRUE(rows(details.unstaged).count("newdir/")) << "an untracked folder is one change";
    }
}

// A working copy whose index is newer than every file, as one in use: the
// reader then trusts the stat data of what did not change, and must still
// find everything that did.
TEST(GitStatusReader, MatchesTheGitCliOnASettledWorkingCopy) {
    GitTestRepo inner;
    inner.write("i.txt", "inner\n");
    inner.commitAll();
    const auto chmodFile = [](const GitTestRepo& repo, const char* path, mode_t mode) {
        ASSERT_EQ(chmod(QFile::encodeName(repo.file(path)).constData(), mode), 0);
    };
    const auto relink = [](const GitTestRepo& repo, const char* target) {
        QFile::remove(repo.file("link"));
        QFile::link(target, repo.file("link"));
    };
    // Where git and libgit2 answer differently whatever the reader does
    // (git compares whole seconds; libgit2 splits a type change into a
    // deletion and an addition, lists a file swapped for a folder as both,
    // counts a file that differs only in line endings as modified, lists an
    // entry intended to be added on both sides, and reads no index whose
    // checksum is wrong; git's porcelain lists conflicts apart), the reader
    // must answer as libgit2's scan of the whole tree does.
    struct Case {
        const char* name;
        bool gitAgrees;
        std::function<void(const GitTestRepo&)> change;
    };
    const std::vector<Case> cases{
        {"nothing changed", true, [](const GitTestRepo&) {}},
        {"same size, modification time put back", false,
         [](const GitTestRepo& repo) {
             repo.write("same.txt", "two\n");
             repo.age("same.txt");
         }},
        {"file replaced by a folder", false,
         [](const GitTestRepo& repo) {
             QFile::remove(repo.file("swap"));
             repo.write("swap/inner.txt", "now a folder\n");
         }},
        {"file replaced by a folder and back", true,
         [](const GitTestRepo& repo) {
             QFile::remove(repo.file("swap"));
             QDir().mkpath(repo.file("swap/inner"));
             QDir(repo.file("swap")).removeRecursively();
             repo.write("swap", "a file, then a folder\n");
         }},
        {"folder replaced by a file", true,
         [](const GitTestRepo& repo) {
             QDir(repo.file("keep/deep")).removeRecursively();
             repo.write("keep/deep", "a file now\n");
         }},
        {"untracked file deep in an untracked folder", true,
         [](const GitTestRepo& repo) { repo.write("newdir/a/b/c.txt", "new\n"); }},
        {"untracked file in an unchanged tracked folder", true,
         [](const GitTestRepo& repo) { repo.write("keep/deep/new.txt", "new\n"); }},
        {"untracked folder in an unchanged tracked folder", true,
         [](const GitTestRepo& repo) { repo.write("keep/fresh/new.txt", "new\n"); }},
        {"ignored folder holding a tracked file", true,
         [](const GitTestRepo& repo) {
             repo.write("build/keep.txt", "tracked in an ignored folder, changed\n");
             repo.write("build/out.o", "ignored\n");
         }},
        {"executable bit set", true, [&](const GitTestRepo& repo) { chmodFile(repo, "exec.sh", 0755); }},
        {"missing file", true, [](const GitTestRepo& repo) { QFile::remove(repo.file("missing.txt")); }},
        {"symlink retargeted", true, [&](const GitTestRepo& repo) { relink(repo, "keep/deep"); }},
        {"symlink replaced by a file", false,
         [](const GitTestRepo& repo) {
             QFile::remove(repo.file("link"));
             repo.write("link", "keep");
         }},
        {"CRLF file written again, and written with LF endings", false,
         [](const GitTestRepo& repo) {
             repo.write("crlf.txt", "one\r\ntwo\r\n");
             repo.write("crlf2.txt", "one\ntwo\n");
         }},
        {"racy: staged, then changed at once with the same size", true,
         [](const GitTestRepo& repo) {
             repo.write("same.txt", "two\n");
             repo.git({"add", "same.txt"});
             repo.write("same.txt", "six\n");
         }},
        {"staged and changed again, staged only, and moved into another folder", true,
         [](const GitTestRepo& repo) {
             repo.write("keep/deep/x.txt", "x\nstaged\n");
             repo.git({"add", "keep/deep/x.txt"});
             repo.write("keep/deep/x.txt", "x\nstaged\nthen changed\n");
             repo.write("a/b.txt", "staged only\n");
             repo.git({"add", "a/b.txt"});
             repo.git({"mv", "a-b.txt", "keep/moved.txt"});
         }},
        {"index version 4, a file changed deep in a folder", true,
         [](const GitTestRepo& repo) {
             repo.git({"update-index", "--index-version", "4"});
             repo.write("keep/deep/x.txt", "changed\n");
         }},
        {"an optional index extension (the untracked cache), an untracked file", true,
         [](const GitTestRepo& repo) {
             repo.git({"update-index", "--untracked-cache"});
             repo.git({"status", "--porcelain"});
             repo.write("a/new.txt", "new\n");
         }},
        {"intent to add", false,
         [](const GitTestRepo& repo) {
             repo.write("planned.txt", "later\n");
             repo.git({"add", "-N", "planned.txt"});
         }},
        {"a conflicted path", false,
         [](const GitTestRepo& repo) { mergeWithConflict(repo, "keep/deep/x.txt", "ours\n", "theirs\n"); }},
        {"an index whose checksum is wrong", false,
         [](const GitTestRepo& repo) {
             QFile index(repo.path() + "/.git/index");
             ASSERT_TRUE(index.open(QIODevice::ReadWrite));
             QByteArray bytes = index.readAll();
             bytes[bytes.size() - 1] = char(bytes.back() ^ 1);
             index.seek(0);
             index.write(bytes);
         }},
        {"submodule at another commit", true,
         [&](const GitTestRepo& repo) {
             const QString module = repo.file("mod");
             GitTestRepo::gitIn(module, {"commit", "-q", "--allow-empty", "-m", "moved"});
         }},
    };
    for (const auto& [name, gitAgrees, change] : cases) {
        SCOPED_TRACE(name);
        GitTestRepo repo;
        commitMixedTree(repo, [&] {
            repo.write(".gitattributes", "crlf*.txt text eol=crlf\n");
            repo.write("crlf.txt", "one\r\ntwo\r\n");
            repo.write("crlf2.txt", "one\r\ntwo\r\n");
            repo.git({"add", "-A"});
            repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.path(), "mod"});
        });
        change(repo);
        GitStatusReader whole;
        whole.setStatPassForTesting(false);
        const GitWorkingCopyDetails expected = await(whole.workingCopyFiles(repo.url()));
        const GitWorkingCopyStat expectedStat = await(whole.workingCopyStat(repo.url()));
        for (const int helpers : {1, 3}) {
            SCOPED_TRACE(helpers);
            GitStatusReader reader;
            reader.setSharesForTesting(helpers);
            const GitWorkingCopyDetails details = await(reader.workingCopyFiles(repo.url()));
            EXPECT_EQ(rows(details.unstaged), rows(expected.unstaged));
            EXPECT_EQ(rows(details.staged), rows(expected.staged));
            EXPECT_EQ(await(reader.workingCopyStat(repo.url())), expectedStat);
            if (gitAgrees)
                expectSameAsCli(repo, reader);
        }
    }
}

// A process's first read reads the index and the working tree while libgit2
// is still loading and starting; it must answer as a read made afterwards.
TEST(GitStatusReader, AFreshProcessFirstReadAnswersAsLaterOnes) {
    constexpr const char* child = "ZORVAN_TEST_GIT_FIRST_READ";
    if (!qEnvironmentVariableIsSet(child)) {
        const TestSupport::ChildRun run =
            TestSupport::rerunCurrentTest(child, TestSupport::ChildKeyring::noSecretService);
        EXPECT_TRUE(run.passed) << run.output.toStdString();
        return;
    }
    // In the child: nothing has used libgit2 yet.
    GitTestRepo repo;
    commitMixedTree(repo);
    repo.write("same.txt", "two\nthree\n");
    repo.write("a/b.txt", "staged\n");
    repo.git({"add", "a/b.txt"});
    QFile::remove(repo.file("missing.txt"));
    repo.write("keep/fresh/new.txt", "untracked\n");
    GitStatusReader first;
    const GitWorkingCopyDetails details = await(first.workingCopyFiles(repo.url()));
    GitStatusReader whole;
    whole.setStatPassForTesting(false);
    const GitWorkingCopyDetails expected = await(whole.workingCopyFiles(repo.url()));
    EXPECT_EQ(rows(details.unstaged), rows(expected.unstaged));
    EXPECT_EQ(rows(details.staged), rows(expected.staged));
    EXPECT_EQ(details.unstaged.size(), 3);
    EXPECT_EQ(details.staged.size(), 1);
    expectSameAsCli(repo, first);
}

// Without attributes a file's lines are counted from its bytes alone; an
// attributes file anywhere (here an empty one of the repository's own) makes
// libgit2 count them per path. Both count alike.
TEST(GitStatusReader, CountsPlainFilesAsLibgit2PatchesDo) {
    GitTestRepo repo;
    const QByteArray binary("\x00\x01\x02binary", 9);
    repo.write("mod.txt", lines(10));
    repo.write("staged-then-edited.txt", lines(8));
    repo.write("gone.txt", lines(4));
    repo.write("exec.sh", "#!/bin/sh\n");
    repo.write("bin.dat", binary);
    repo.write("crlf.txt", "one\r\ntwo\r\n");
    repo.write("untracked-now/was-tracked.txt", lines(3));
    repo.commitAll("base");
    repo.settle();
    QByteArray mod = lines(10);
    repo.write("mod.txt", mod.replace("line 4\n", "four\n") + "more\n");
    repo.write("staged-then-edited.txt", lines(9));
    repo.git({"add", "staged-then-edited.txt"});
    repo.write("staged-then-edited.txt", lines(2));
    QFile::remove(repo.file("gone.txt"));
    ASSERT_EQ(chmod(QFile::encodeName(repo.file("exec.sh")).constData(), 0755), 0);
    repo.write("bin.dat", binary + "more");
    repo.write("crlf.txt", "one\r\ntwo\r\nthree\r\n");
    repo.write("added.txt", lines(3, "fresh"));
    repo.git({"add", "added.txt"});
    repo.write("planned.txt", lines(2, "planned"));
    repo.git({"add", "-N", "planned.txt"});
    QFile::link("mod.txt", repo.file("link"));
    // A folder only HEAD still tracks, untracked now: its staged deletion
    // lies below a folder the stat pass did not look into.
    repo.git({"rm", "-q", "--cached", "untracked-now/was-tracked.txt"});

    GitStatusReader plain;
    const GitWorkingCopyDetails details = await(plain.workingCopyFiles(repo.url()));
    const GitWorkingCopyStat stat = await(plain.workingCopyStat(repo.url()));

    repo.write(".git/info/attributes", "");
    GitStatusReader perPath;
    const GitWorkingCopyDetails expected = await(perPath.workingCopyFiles(repo.url()));
    EXPECT_EQ(rows(details.unstaged), rows(expected.unstaged));
    EXPECT_EQ(rows(details.staged), rows(expected.staged));
    EXPECT_EQ(stat, await(perPath.workingCopyStat(repo.url())));
}

TEST(GitStatusReader, ConflictsCountTheWorkingFileAgainstHead) {
    GitTestRepo repo;
    repo.write("c.txt", lines(3));
    repo.write("other/x.txt", lines(2));
    repo.commitAll("base");
    QByteArray theirs = lines(3);
    QByteArray ours = lines(3);
    mergeWithConflict(repo, "c.txt", ours.replace("line 2\n", "our 2\n"),
                      theirs.replace("line 2\n", "their 2\n"));

    const auto cli = numstat(repo.git({"diff", "HEAD", "--numstat", "-z"}));
    ASSERT_EQ(cli.count("c.txt"), 1u);
    const auto& [oldPath, ins, del, bin] = cli.at("c.txt");
    ASSERT_GT(ins, 0);
    for (const int helpers : {1, 2}) {
        SCOPED_TRACE(helpers);
        GitStatusReader reader;
        reader.setSharesForTesting(helpers);
        EXPECT_EQ(await(reader.workingCopyStat(repo.url())), GitWorkingCopyStat(ins, del));
        const GitWorkingCopyDetails details = await(reader.workingCopyFiles(repo.url()));
        EXPECT_EQ(details.stat(), GitWorkingCopyStat(ins, del));
        ASSERT_EQ(details.entries().size(), 1);
        const GitFileEntry entry = details.entries().front();
        ASSERT_TRUE(entry.unstaged);
        EXPECT_EQ(entry.unstaged->status, GitFileStatus::modified);
        const GitFileHunks hunks = await(reader.hunks(repo.url(), "c.txt"));
        qint64 added = 0;
        qint64 deleted = 0;
        for (const GitDiffHunk& hunk : hunks.unstaged)
            for (const GitDiffLine& line : hunk.lines) {
                added += line.kind == GitDiffLine::Kind::addition;
                deleted += line.kind == GitDiffLine::Kind::deletion;
            }
        EXPECT_EQ(std::make_pair(added, deleted), std::make_pair(ins, del));
    }
}

// Submodules are listed as git lists them: at another commit than the index
// records, or dirty, a submodule is modified by one line each side; its
// folder gone, deleted; not checked out, unchanged; its `ignore` setting
// (.gitmodules, or the repository's configuration by the submodule's name)
// holds. Staging and unstaging between reads (a submodule's map is what
// libgit2 leaks on) reads each time as git does.
TEST(GitStatusReader, SubmodulesAsGitListsThem) {
    GitTestRepo inner;
    inner.write("i.txt", "inner\n");
    inner.commitAll();
    const auto setUp = [&](const GitTestRepo& repo) {
        repo.write("top.txt", lines(3));
        repo.commitAll("base");
        for (const auto& [path, name] : {std::pair{"mod", "mod"}, std::pair{"lib/named", "other-name"}})
            repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", "--name", name,
                      inner.path(), path});
        repo.commitAll("submodules");
    };
    const auto moveAhead = [](const GitTestRepo& repo, const QString& path) {
        GitTestRepo::gitIn(repo.file(path), {"commit", "-q", "--allow-empty", "-m", "moved"});
    };
    // (name, change, how far git diff agrees, the unstaged rows expected). git
    // diff counts no lines for a dirty submodule, where libgit2 counts its
    // "-dirty" line, and shows nothing for untracked content.
    enum Agrees { nothing, hunks, all };
    const std::vector<std::tuple<const char*, std::function<void(const GitTestRepo&)>, Agrees, QStringList>>
        cases{
            {"at another commit",
             [&](const GitTestRepo& repo) { moveAhead(repo, "lib/named"); },
             all,
             {"lib/named M +1 -1"}},
            {"a file of its own changed",
             [](const GitTestRepo& repo) { repo.write("mod/i.txt", "changed\n"); },
             hunks,
             {"mod M +1 -1"}},
            {"a change of its own staged",
             [](const GitTestRepo& repo) {
                 repo.write("mod/i.txt", "changed\n");
                 GitTestRepo::gitIn(repo.file("mod"), {"add", "i.txt"});
             },
             hunks,
             {"mod M +1 -1"}},
            {"an untracked file of its own",
             [](const GitTestRepo& repo) { repo.write("mod/new.txt", "new\n"); },
             nothing,
             {"mod M +1 -1"}},
            {"staged at another commit",
             [&](const GitTestRepo& repo) {
                 moveAhead(repo, "mod");
                 repo.git({"add", "mod"});
             },
             all,
             {}},
            {"staged at another commit, then moved again",
             [&](const GitTestRepo& repo) {
                 moveAhead(repo, "mod");
                 repo.git({"add", "mod"});
                 moveAhead(repo, "mod");
             },
             all,
             {"mod M +1 -1"}},
            {"folder removed",
             [](const GitTestRepo& repo) { QDir(repo.file("mod")).removeRecursively(); },
             all,
             {"mod D +0 -1"}},
            {"not checked out",
             [](const GitTestRepo& repo) {
                 QDir(repo.file("mod")).removeRecursively();
                 QDir().mkpath(repo.file("mod"));
             },
             all,
             {}},
            {"ignore=dirty in .gitmodules, dirty",
             [](const GitTestRepo& repo) {
                 repo.git({"config", "-f", ".gitmodules", "submodule.mod.ignore", "dirty"});
                 repo.git({"add", ".gitmodules"});
                 repo.write("mod/i.txt", "changed\n");
             },
             all,
             {}},
            {"ignore=all in the configuration, by name, moved",
             [&](const GitTestRepo& repo) {
                 repo.git({"config", "submodule.other-name.ignore", "all"});
                 moveAhead(repo, "lib/named");
             },
             all,
             {}},
        };
    for (const auto& [name, change, agrees, expected] : cases) {
        SCOPED_TRACE(name);
        GitTestRepo repo;
        setUp(repo);
        change(repo);
        for (const int helpers : {1, 2}) {
            SCOPED_TRACE(helpers);
            GitStatusReader reader;
            reader.setSharesForTesting(helpers);
            const GitWorkingCopyDetails details = await(reader.workingCopyFiles(repo.url()));
            QStringList unstaged;
            for (const GitFileChange& c : details.unstaged)
                unstaged << QStringLiteral("%1 %2 +%3 -%4")
                                .arg(c.path, QString(QChar(letter(c.status))))
                                .arg(c.insertions)
                                .arg(c.deletions);
            EXPECT_EQ(unstaged, expected);
            if (agrees == all)
                expectSameAsCli(repo, reader);
            if (expected.isEmpty())
                continue;
            // Its hunk, as git diff shows it.
            const QString path = expected.front().section(' ', 0, 0);
            QStringList shown;
            for (const GitDiffHunk& hunk : await(reader.hunks(repo.url(), path)).unstaged) {
                shown << hunk.header;
                for (const GitDiffLine& line : hunk.lines)
                    shown << (line.kind == GitDiffLine::Kind::addition ? "+" : "-") + line.content;
            }
            QStringList cli;
            for (const QByteArray& line : repo.git({"diff", "--", path}).split('\n'))
                if (line.startsWith("@@") || line.startsWith("-Sub") || line.startsWith("+Sub"))
                    cli << QString::fromUtf8(line);
            if (agrees != nothing)
                EXPECT_EQ(shown, cli);
            else
                EXPECT_EQ(shown.size(), 3);
        }
    }

    // The index changing between reads of one reader.
    GitTestRepo repo;
    setUp(repo);
    moveAhead(repo, "mod");
    repo.write("top.txt", lines(4));
    GitStatusReader reader;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        repo.git({"add", "mod", "top.txt"});
        expectSameAsCli(repo, reader);
        repo.git({"reset", "-q", "mod", "top.txt"});
        expectSameAsCli(repo, reader);
    }
}

TEST(GitStatusReader, MovesRenameOnlyWhenBothSidesAreStaged) {
    GitTestRepo repo;
    repo.write("a.txt", lines(3));
    repo.write("b.txt", lines(4, "bee"));
    repo.commitAll();
    repo.git({"mv", "a.txt", "a2.txt"});
    QFile::rename(repo.file("b.txt"), repo.file("b2.txt"));

    GitStatusReader reader;
    const GitWorkingCopyDetails details = await(reader.workingCopyFiles(repo.url()));
    ASSERT_EQ(details.staged.size(), 1);
    EXPECT_EQ(details.staged[0].status, GitFileStatus::renamed);
    EXPECT_EQ(details.staged[0].path, "a2.txt");
    EXPECT_EQ(details.staged[0].oldPath, QStringLiteral("a.txt"));
    const auto unstaged = rows(details.unstaged);
    EXPECT_EQ(unstaged.size(), 2u);
    EXPECT_EQ(std::get<2>(unstaged.at("b.txt")), 'D');
    EXPECT_EQ(std::get<2>(unstaged.at("b2.txt")), '?');
    EXPECT_EQ(details.entries().size(), 3);
}

TEST(GitStatusReader, UntrackedContentIsReadOnlyForHunks) {
    GitTestRepo repo;
    repo.write("base.txt", "x\n");
    repo.commitAll();
    repo.write("new.txt", "one\ntwo\n");
    repo.write("dir/a.txt", "a\n");
    repo.write("dir/sub/b.txt", "b1\nb2\n");

    GitStatusReader reader;
    EXPECT_EQ(await(reader.workingCopyStat(repo.url())), GitWorkingCopyStat(0, 0));

    const GitFileHunks file = await(reader.hunks(repo.url(), "new.txt"));
    EXPECT_TRUE(file.staged.isEmpty());
    ASSERT_EQ(file.unstaged.size(), 1);
    EXPECT_EQ(file.unstaged[0].header, "@@ -0,0 +1,2 @@");
    const QList<GitDiffLine> expected{{0, GitDiffLine::Kind::addition, std::nullopt, 1, "one"},
                                      {1, GitDiffLine::Kind::addition, std::nullopt, 2, "two"}};
    EXPECT_EQ(file.unstaged[0].lines, expected);

    // A folder listed as one change shows the hunks of every file below it.
    const GitFileHunks folder = await(reader.hunks(repo.url(), "dir/"));
    ASSERT_EQ(folder.unstaged.size(), 2);
    EXPECT_EQ(folder.unstaged[0].index, 0);
    EXPECT_EQ(folder.unstaged[1].index, 1);
    EXPECT_EQ(folder.unstaged[0].lines.size() + folder.unstaged[1].lines.size(), 3);
}

TEST(GitStatusReader, HunksTakeThePathLiterallyAndKeepTheBytes) {
    GitTestRepo repo;
    const QByteArray crlf = "one\r\ntwo\r\nthree\r\n";
    for (const char* name : {"*.txt", "a.txt", "a[1].c", "a1.c"})
        repo.write(name, lines(3));
    repo.write("crlf.txt", crlf);
    repo.commitAll();
    for (const char* name : {"*.txt", "a.txt", "a[1].c", "a1.c"})
        repo.write(name, lines(3) + "added\n");
    repo.write("crlf.txt", QByteArray(crlf).replace("two", "2\xff"));

    GitStatusReader reader;
    for (const char* name : {"*.txt", "a[1].c"}) {
        const GitFileHunks hunks = await(reader.hunks(repo.url(), QString::fromUtf8(name)));
        ASSERT_EQ(hunks.unstaged.size(), 1) << name;
        EXPECT_EQ(hunks.unstaged[0].header, "@@ -1,3 +1,4 @@") << name;
    }
    const GitFileHunks hunks = await(reader.hunks(repo.url(), "crlf.txt"));
    ASSERT_EQ(hunks.unstaged.size(), 1);
    const QList<GitDiffLine> expected{
        {0, GitDiffLine::Kind::context, 1, 1, "one\r"},
        {1, GitDiffLine::Kind::deletion, 2, std::nullopt, "two\r"},
        {2, GitDiffLine::Kind::addition, std::nullopt, 2, QStringLiteral("2\uFFFD\r")},
        {3, GitDiffLine::Kind::context, 3, 3, "three\r"},
    };
    EXPECT_EQ(hunks.unstaged[0].lines, expected);
}

TEST(GitStatusReader, UnbornBranchDetachedHeadAndNoRepository) {
    GitStatusReader reader;
    {
        GitTestRepo unborn;
        unborn.write("a.txt", lines(2));
        unborn.git({"add", "a.txt"});
        const GitWorkingCopyDetails details = await(reader.workingCopyFiles(unborn.url()));
        EXPECT_EQ(details.branch, "HEAD");
        ASSERT_EQ(details.staged.size(), 1);
        EXPECT_EQ(details.staged[0].status, GitFileStatus::added);
        EXPECT_EQ(details.staged[0].insertions, 2);
        EXPECT_EQ(await(reader.workingCopyStat(unborn.url())), GitWorkingCopyStat(2, 0));
        EXPECT_TRUE(await(reader.branches(unborn.url())).isEmpty());
    }
    {
        GitTestRepo detached;
        detached.write("a.txt", "1\n");
        detached.commitAll();
        detached.write("a.txt", "2\n");
        detached.commitAll();
        detached.git({"checkout", "-q", "--detach", "HEAD~1"});
        const GitWorkingCopyDetails details = await(reader.workingCopyFiles(detached.url()));
        EXPECT_EQ(details.branch, "HEAD");
        EXPECT_EQ(details.ahead + details.behind, 0);
        const QList<GitBranch> branches = await(reader.branches(detached.url()));
        ASSERT_EQ(branches.size(), 1);
        EXPECT_FALSE(branches[0].isCurrent);
    }
    QTemporaryDir plain;
    const QUrl url = QUrl::fromLocalFile(plain.path());
    EXPECT_EQ(await(reader.workingCopyFiles(url)), GitWorkingCopyDetails::empty);
    EXPECT_EQ(await(reader.workingCopyStat(url)), GitWorkingCopyStat(0, 0));
    EXPECT_EQ(await(reader.hunks(url, "a.txt")), GitFileHunks{});
    EXPECT_TRUE(await(reader.branches(url)).isEmpty());
    // Not a local folder at all: never the repository around our own working directory.
    EXPECT_EQ(await(reader.workingCopyFiles(QUrl())), GitWorkingCopyDetails::empty);
}

TEST(GitStatusReader, SubfolderReadsTheEnclosingRepository) {
    GitTestRepo repo;
    repo.write("sub/deeper/f.txt", "1\n");
    repo.commitAll();
    repo.write("sub/deeper/f.txt", "2\n");
    GitStatusReader reader;
    const GitWorkingCopyDetails details = await(reader.workingCopyFiles(repo.url("sub/deeper")));
    ASSERT_EQ(details.unstaged.size(), 1);
    EXPECT_EQ(details.unstaged[0].path, "sub/deeper/f.txt");
}

TEST(GitStatusReader, KeepsOneRepositoryOpenPerFolder) {
    GitTestRepo first;
    GitTestRepo second;
    GitStatusReader reader;
    TestSupport::LogCapture log;
    await(reader.invalidateCache()); // nothing cached: nothing happens
    await(reader.workingCopyStat(first.url()));
    await(reader.workingCopyFiles(first.url()));
    EXPECT_EQ(repositoryOpens(log), 1);
    await(reader.workingCopyStat(second.url()));
    await(reader.workingCopyStat(first.url()));
    EXPECT_EQ(repositoryOpens(log), 3);
    // "." and ".." name the same folder.
    await(reader.workingCopyStat(QUrl::fromLocalFile(first.path() + "/./x/..")));
    EXPECT_EQ(repositoryOpens(log), 3);
    await(reader.invalidateCache());
    await(reader.workingCopyStat(first.url()));
    EXPECT_EQ(repositoryOpens(log), 4);
}

TEST(GitStatusReader, BranchListOrderUpstreamsAndCounts) {
    GitTestRepo remote(true);
    GitTestRepo repo;
    repo.write("a.txt", "1\n");
    repo.commitAll("base", "2024-01-01T00:00:00Z");
    repo.git({"remote", "add", "origin", remote.path()});
    repo.git({"push", "-q", "-u", "origin", "main"});
    repo.write("a.txt", "2\n");
    repo.commitAll("main ahead", "2024-01-02T00:00:00Z");
    for (const char* name : {"zeta", "alpha"}) {
        repo.git({"checkout", "-q", "-b", name, "main~1"});
        repo.write(QString::fromUtf8(name), "x\n");
        repo.commitAll(QStringLiteral("tip of ") + name, "2024-03-01T00:00:00Z");
    }
    repo.git({"checkout", "-q", "-b", "newest", "main"});
    repo.write("n", "x\n");
    repo.commitAll("newest tip", "2024-06-01T00:00:00Z");
    repo.git({"checkout", "-q", "main"});

    GitStatusReader reader;
    const QList<GitBranch> branches = await(reader.branches(repo.url()));
    QStringList names;
    for (const GitBranch& b : branches)
        names << b.name;
    EXPECT_EQ(names, QStringList({"main", "newest", "alpha", "zeta"}));
    EXPECT_TRUE(branches[0].isCurrent);
    EXPECT_EQ(branches[0].upstream, QStringLiteral("origin/main"));
    EXPECT_EQ(QByteArray::number(branches[0].ahead) + '\t' + QByteArray::number(branches[0].behind),
              repo.git({"rev-list", "--left-right", "--count", "main...origin/main"}).trimmed());
    EXPECT_EQ(branches[0].lastCommitSummary, "main ahead");
    EXPECT_EQ(branches[0].lastCommitDate, QDateTime(QDate(2024, 1, 2), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(branches[2].upstream, std::nullopt);
    EXPECT_EQ(branches[2].ahead + branches[2].behind, 0);
}

// The upstream as git resolves `<branch>@{u}`: the merge ref through the
// remote's first fetch refspec that takes it (here a mirror's own naming),
// the merge ref itself for a branch that tracks a local one ("."), and none
// for a remote that is gone or a merge ref no refspec takes.
TEST(GitStatusReader, UpstreamsResolveAsGitResolvesThem) {
    GitTestRepo remote(true);
    GitTestRepo repo;
    repo.write("a.txt", "1\n");
    repo.commitAll("base", "2024-01-01T00:00:00Z");
    repo.git({"remote", "add", "mirror", remote.path()});
    repo.git({"config", "--replace-all", "remote.mirror.fetch", "+refs/heads/*:refs/remotes/copies/*"});
    repo.git({"config", "--add", "remote.mirror.fetch", "+refs/heads/*:refs/remotes/second/*"});
    repo.git({"push", "-q", "mirror", "main"});
    repo.git({"fetch", "-q", "mirror"});
    repo.git({"branch", "-q", "--set-upstream-to=copies/main", "main"});
    repo.write("a.txt", "2\n");
    repo.commitAll("main ahead", "2024-01-02T00:00:00Z");
    repo.git({"branch", "-q", "local", "main~1"});
    repo.git({"branch", "-q", "--set-upstream-to=main", "local"}); // branch.local.remote = .
    repo.git({"branch", "-q", "orphaned", "main"});
    repo.git({"config", "branch.orphaned.remote", "gone"});
    repo.git({"config", "branch.orphaned.merge", "refs/heads/main"});
    repo.git({"branch", "-q", "untaken", "main"});
    repo.git({"config", "branch.untaken.remote", "mirror"});
    repo.git({"config", "branch.untaken.merge", "refs/tags/v1"});

    GitStatusReader reader;
    const QList<GitBranch> branches = await(reader.branches(repo.url()));
    std::map<QString, GitBranch> byName;
    for (const GitBranch& b : branches)
        byName[b.name] = b;
    ASSERT_EQ(byName.size(), 4u);
    EXPECT_EQ(byName["main"].upstream, QStringLiteral("copies/main"));
    EXPECT_EQ(QByteArray::number(byName["main"].ahead) + '\t' + QByteArray::number(byName["main"].behind),
              repo.git({"rev-list", "--left-right", "--count", "main...main@{u}"}).trimmed());
    EXPECT_EQ(byName["local"].upstream, QStringLiteral("main"));
    EXPECT_EQ(byName["local"].behind, 1);
    EXPECT_EQ(byName["orphaned"].upstream, std::nullopt);
    EXPECT_EQ(byName["untaken"].upstream, std::nullopt);

    const GitWorkingCopyDetails details = await(reader.workingCopyFiles(repo.url()));
    EXPECT_EQ(details.ahead, 1);
    EXPECT_EQ(details.behind, 0);
}

// Lines are counted no further than the diff reads them: a file over the
// diff's size limit (here of short added lines, on either side) counts as
// binary with no lines, in the listings and in the totals, and its hunks say
// it is too large; one at the limit is still counted.
TEST(GitStatusReader, FilesOverTheDiffsSizeLimitAreNotCounted) {
    GitTestRepo repo;
    repo.write("big.txt", "small\n");
    repo.write("staged.txt", "small\n");
    repo.write("edge.txt", "small\n");
    repo.commitAll();
    const QByteArray over = QByteArray("x\n").repeated(GitDiffBudget::fileBytes / 2 + 1);
    repo.write("big.txt", over);
    repo.write("staged.txt", over);
    repo.git({"add", "staged.txt"});
    repo.write("staged.txt", "small\n");
    repo.write("edge.txt", QByteArray(GitDiffBudget::fileBytes - 1, 'x') + '\n');
    GitStatusReader reader;
    const GitWorkingCopyDetails details = await(reader.workingCopyFiles(repo.url()));
    const std::map<QString, Row> unstaged = rows(details.unstaged);
    const std::map<QString, Row> staged = rows(details.staged);
    EXPECT_EQ(unstaged.at("big.txt"), Row("big.txt", "", 'M', 0, 0, true));
    EXPECT_EQ(staged.at("staged.txt"), Row("staged.txt", "", 'M', 0, 0, true));
    EXPECT_EQ(unstaged.at("staged.txt"), Row("staged.txt", "", 'M', 0, 0, true));
    EXPECT_EQ(unstaged.at("edge.txt"), Row("edge.txt", "", 'M', 1, 1, false));
    // The totals count the file at the limit alone.
    const GitWorkingCopyStat stat = await(reader.workingCopyStat(repo.url()));
    EXPECT_EQ(stat, GitWorkingCopyStat(1, 1));
    const GitFileHunks big = await(reader.hunks(repo.url(), "big.txt"));
    EXPECT_TRUE(big.unstaged.isEmpty());
    EXPECT_TRUE(big.unstagedLimit.tooLarge);
}

// A last commit's summary is kept as far as a row shows it, cut where a
// character ends: never between a letter and its marks, nor inside an
// emoji sequence; a short one is kept whole.
TEST(GitStatusReader, BranchSummariesAreKeptAsFarAsARowShowsThem) {
    GitTestRepo repo;
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
                                             "\xF0\x9F\x91\xA7"); // one emoji sequence
    const QString accent = QStringLiteral("e") + QString(40, QChar(0x0301));
    // Plain letters, then a character that the cut falls inside of.
    const qsizetype plain = GitBranch::shownWeight - 24;
    const qsizetype beforeEmoji = GitBranch::shownWeight - 6 * DisplayBudget::heavyCharacterWeight;
    struct Case {
        const char* branch;
        QString summary;
        QString kept;
    };
    const QList<Case> cases = {
        {"plain", QString(1024 * 1024, QLatin1Char('a')),
         QString(GitBranch::shownWeight, QLatin1Char('a')) + QChar(0x2026)},
        // The letter the cut falls inside of is kept with the marks that fit.
        {"marks", QString(plain, QLatin1Char('a')) + accent.repeated(1000),
         QString(plain, QLatin1Char('a')) + QLatin1Char('e')},
        {"emoji", QString(beforeEmoji, QLatin1Char('a')) + family.repeated(1000),
         QString(beforeEmoji, QLatin1Char('a')) + QChar(0x2026)},
        {"short", QStringLiteral("Fixes the parser"), QStringLiteral("Fixes the parser")},
    };
    repo.write("a.txt", "1\n");
    repo.commitAll("base");
    for (const Case& c : cases) {
        repo.git({"checkout", "-q", "-b", c.branch, "main"});
        repo.write(QString::fromUtf8(c.branch), "x\n");
        repo.write(".git/message", c.summary.toUtf8() + "\n\nbody\n");
        repo.git({"add", QString::fromUtf8(c.branch)});
        repo.git({"commit", "-q", "-F", ".git/message"});
    }
    GitStatusReader reader;
    const QList<GitBranch> branches = await(reader.branches(repo.url()));
    ASSERT_EQ(branches.size(), cases.size() + 1);
    for (const Case& c : cases) {
        const auto branch = std::find_if(branches.begin(), branches.end(), [&](const GitBranch& b) {
            return b.name == QLatin1String(c.branch);
        });
        ASSERT_NE(branch, branches.end()) << c.branch;
        if (QLatin1String(c.branch) != QLatin1String("marks")) {
            EXPECT_EQ(branch->lastCommitSummary, c.kept) << c.branch;
            continue;
        }
        // How many marks fit is the budget's weighing of them.
        const QString& kept = branch->lastCommitSummary;
        EXPECT_TRUE(kept.startsWith(c.kept) && kept.endsWith(QChar(0x2026))) << kept.right(50).toStdString();
        EXPECT_TRUE(
            std::all_of(kept.begin() + c.kept.size(), kept.end() - 1, [](QChar ch) { return ch.isMark(); }));
        EXPECT_LE(DisplayBudget::displayWeight(kept.chopped(1)), GitBranch::shownWeight);
    }
}

// What a file's hunks leave out under the display budget, and why: a file
// over the size budget is not read, one of NULs is binary by its content
// (untracked, the listing never read it), a diff of many rows stops at the
// load budget, a line over the budget keeps what is shown of it.
TEST(GitStatusReader, HunksStayWithinTheDiffBudget) {
    GitTestRepo repo;
    repo.write("large.txt", "small\n");
    repo.write("staged.txt", "small\n");
    repo.commitAll();
    const qint64 over = GitDiffBudget::fileBytes + 1;
    repo.write("large.txt", QByteArray(over, 'a'));
    repo.write("staged.txt", QByteArray(over, 'b'));
    repo.git({"add", "staged.txt"});
    repo.write("staged.txt", "small\n");
    repo.write("zeros.bin", QByteArray(70000, '\0'));
    repo.write("zeros-large.bin", QByteArray(over, '\0'));
    repo.write("many.txt", QByteArray("x\n").repeated(200000));
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two units
    repo.write("long.txt",
               "before\n" + QByteArray(20000, 'a') + emoji.repeated(20000).toUtf8() + "\nafter\n");

    GitStatusReader reader;
    const GitFileHunks large = await(reader.hunks(repo.url(), "large.txt"));
    EXPECT_TRUE(large.unstaged.isEmpty());
    EXPECT_EQ(large.unstagedLimit, (GitDiffLimit{false, true, over, false, 0}));
    // The staged side judges the blob by its size as well.
    const GitFileHunks staged = await(reader.hunks(repo.url(), "staged.txt"));
    EXPECT_TRUE(staged.staged.isEmpty());
    EXPECT_EQ(staged.stagedLimit, (GitDiffLimit{false, true, over, false, 0}));
    EXPECT_EQ(staged.unstagedLimit.tooLarge, true);

    const GitFileHunks zeros = await(reader.hunks(repo.url(), "zeros.bin"));
    EXPECT_TRUE(zeros.unstaged.isEmpty());
    EXPECT_EQ(zeros.unstagedLimit, (GitDiffLimit{true, false, 70000, false, 0}));
    // Over the size budget a working file is judged by its start all the same.
    EXPECT_EQ(await(reader.hunks(repo.url(), "zeros-large.bin")).unstagedLimit,
              (GitDiffLimit{true, false, over, false, 0}));

    const GitFileHunks many = await(reader.hunks(repo.url(), "many.txt"));
    ASSERT_EQ(many.unstaged.size(), 1);
    const qint64 held = many.unstaged[0].lines.size();
    EXPECT_TRUE(many.unstagedLimit.cut);
    EXPECT_EQ(many.unstagedLimit.linesShown, held);
    // As many rows as the budget holds, each of one character and its cost.
    const qsizetype header = GitDiffBudget::rowWeight + many.unstaged[0].header.size();
    EXPECT_EQ(held, (GitDiffBudget::loadWeight - header) / (GitDiffBudget::rowWeight + 1));
    EXPECT_EQ(many.unstaged[0].lines.back(),
              (GitDiffLine{held - 1, GitDiffLine::Kind::addition, std::nullopt, held, "x"}));

    const GitFileHunks longLine = await(reader.hunks(repo.url(), "long.txt"));
    ASSERT_EQ(longLine.unstaged.size(), 1);
    EXPECT_FALSE(longLine.unstagedLimit.any());
    const QList<GitDiffLine>& rows = longLine.unstaged[0].lines;
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].content, "before");
    EXPECT_EQ(rows[2].content, "after");
    // 16 Ki of the plain characters fit; the emoji that follow do not.
    const QString shown = rows[1].content;
    EXPECT_EQ(shown, QString(DisplayBudget::limit, QLatin1Char('a')));
    EXPECT_EQ(rows[1].hiddenCharacters, 20000 - DisplayBudget::limit + 20000);
}

// A file rewritten while it is read, shorter than the listing found it, is
// listed all the same (its lines counted at a later read), never left out.
TEST(GitStatusReader, AFileRewrittenWhileReadStaysListed) {
    GitTestRepo repo;
    repo.write("grow.log", "first\n");
    repo.commitAll();
    repo.write("grow.log", "first\nsecond\n");
    std::atomic<bool> done = false;
    std::thread writer([&] {
        const QString path = repo.file("grow.log");
        for (int i = 0; i < 100000 && !done; ++i) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return;
            file.write(QByteArray("a line that grows the log\n").repeated(1 + (i % 64) * 256));
        }
    });
    GitStatusReader reader;
    for (int read = 0; read < 40; ++read) {
        const GitWorkingCopyDetails details = await(reader.workingCopyFiles(repo.url()));
        ASSERT_EQ(details.unstaged.size(), 1) << "read " << read;
        EXPECT_EQ(details.unstaged[0].path, QStringLiteral("grow.log"));
    }
    done = true;
    writer.join();
}

// A FIFO where git reads (an ignore or attributes file in any folder), as a
// call may leave one, never opens: each read of
// the project ends within its bound, as if the file were empty, naming it;
// the next read of the project is not held up. A FIFO git does not read is
// nothing; an ordinary read says nothing.
TEST(GitStatusReader, AFifoWhereGitReadsEndsTheReadWithItsName) {
    struct Row {
        const char* fifo;
        bool named; // the read names it
    };
    const std::vector<Row> rows{{".gitignore", true},
                                {"src/.gitignore", true},
                                {".gitattributes", true},
                                {"src/pipe", false},
                                {nullptr, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fifo ? row.fifo : "no FIFO");
        GitTestRepo repo;
        repo.write("a.txt", "1\n");
        repo.write("src/b.txt", "1\n");
        repo.commitAll();
        repo.write("a.txt", "2\n");
        repo.write("src/b.txt", "2\n");
        if (row.fifo) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(repo.file(row.fifo)).constData(), 0644), 0);
        }
        GitStatusReader reader;
        // The first row reads again, and counts: the later reads are not held up.
        for (int read = 0; read < (&row == &rows.front() ? 2 : 1); ++read) {
            SCOPED_TRACE(read);
            const GitWorkingCopyDetails details = await(reader.workingCopyFiles(repo.url()));
            QStringList paths;
            for (const GitFileChange& change : details.unstaged)
                paths << change.path;
            EXPECT_TRUE(paths.contains("a.txt") && paths.contains("src/b.txt"))
                << paths.join(' ').toStdString();
            if (row.named) {
                EXPECT_TRUE(details.notice.contains(repo.file(row.fifo))) << details.notice.toStdString();
            } else {
                EXPECT_EQ(details.notice, QString());
            }
            if (&row == &rows.front()) {
                EXPECT_EQ(await(reader.workingCopyStat(repo.url())), GitWorkingCopyStat(2, 2));
            }
        }
    }
}

// A settings file libgit2 would read whole, past the bound (a sparse file
// of 2 GiB, as a call's `truncate -s 2G` leaves one), wherever libgit2 reads
// it: the read is not made, says which file and why, and the process holds
// what it held. Where libgit2 does not read it (a folder an ignore line
// names) it is nothing; large files of the ordinary kind read as ever.
TEST(GitStatusReader, ASettingsFilePastTheBoundIsNotRead) {
    struct Row {
        const char* name;
        std::function<void(const GitTestRepo&)> make;
        const char* named; // the file the read names, or none: it reads as ever
    };
    constexpr qint64 huge = qint64(2) * 1024 * 1024 * 1024;
    const std::vector<Row> rows{
        {"the top's ignore file", [&](const GitTestRepo& r) { r.sparse(".gitignore", huge); }, ".gitignore"},
        {"the top's attributes", [&](const GitTestRepo& r) { r.sparse(".gitattributes", huge); },
         ".gitattributes"},
        {"the module file", [&](const GitTestRepo& r) { r.sparse(".gitmodules", huge); }, ".gitmodules"},
        {"a folder's ignore file", [&](const GitTestRepo& r) { r.sparse("src/.gitignore", huge); },
         "src/.gitignore"},
        {"in a folder the index does not know",
         [&](const GitTestRepo& r) {
             r.write("fresh/c.txt", "c\n");
             r.sparse("fresh/deeper/.gitattributes", huge);
         },
         "fresh/deeper/.gitattributes"},
        {"the repository's exclude file", [&](const GitTestRepo& r) { r.sparse(".git/info/exclude", huge); },
         ".git/info/exclude"},
        {"too many lines",
         [&](const GitTestRepo& r) { r.write(".gitignore", QByteArray("a\n").repeated(150'000)); },
         ".gitignore"},
        {"in an ignored folder",
         [&](const GitTestRepo& r) {
             r.write(".gitignore", "ignored/\n");
             r.sparse("ignored/.gitignore", huge);
         },
         nullptr},
        {"a long ignore file of the ordinary kind",
         [&](const GitTestRepo& r) { r.write(".gitignore", lines(90'000, "build-output")); }, nullptr},
        {"a large attributes file of the ordinary kind",
         [&](const GitTestRepo& r) {
             r.write("src/.gitattributes",
                     QByteArray("*.bin" + QByteArray(2000, ' ') + "binary\n").repeated(1500));
         },
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GitTestRepo repo;
        repo.write("a.txt", "1\n");
        repo.write("src/b.txt", "1\n");
        repo.commitAll();
        repo.write("a.txt", "2\n");
        row.make(repo);
        GitStatusReader reader;
        TestSupport::resetPeakResident();
        const long before = TestSupport::residentKiB("VmRSS");
        const GitWorkingCopyDetails details = await(reader.workingCopyFiles(repo.url()));
        const GitWorkingCopyStat stat = await(reader.workingCopyStat(repo.url()));
        const GitFileHunks hunks = await(reader.hunks(repo.url(), "a.txt"));
        EXPECT_LT(TestSupport::residentKiB("VmHWM") - before, 64 * 1024) << "KiB more at the read's highest";
        if (row.named) {
            const QString path = repo.file(row.named);
            EXPECT_TRUE(details.notice.startsWith(path + " holds ")) << details.notice.toStdString();
            EXPECT_TRUE(details.notice.contains("the panel does not read this repository"))
                << details.notice.toStdString();
            EXPECT_TRUE(details.unstaged.isEmpty());
            EXPECT_EQ(stat, GitWorkingCopyStat(0, 0));
            // The hunks of a.txt take the files of the folders above it only.
            const bool above = !QString(row.named).contains('/') || QString(row.named).startsWith(".git/");
            EXPECT_EQ(hunks.unstaged.isEmpty(), above);
        } else {
            EXPECT_EQ(details.notice, QString());
            EXPECT_TRUE(std::any_of(details.unstaged.begin(), details.unstaged.end(),
                                    [](const GitFileChange& change) { return change.path == "a.txt"; }));
            EXPECT_EQ(stat, GitWorkingCopyStat(1, 1));
            EXPECT_FALSE(hunks.unstaged.isEmpty());
        }
    }
}
