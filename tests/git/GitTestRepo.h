#pragma once

// Real repositories in temporary folders, made and inspected with the git CLI.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

class GitTestRepo {
public:
    // A fresh repository on branch "main" (no commit yet), or a bare one.
    explicit GitTestRepo(bool bare = false) {
        if (bare)
            git({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"), QStringLiteral("-b"),
                 QStringLiteral("main")});
        else
            git({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
    }

    QString path() const { return m_dir.path(); }
    QString file(const QString& relative) const { return m_dir.filePath(relative); }
    QUrl url(const QString& relative = {}) const {
        return QUrl::fromLocalFile(relative.isEmpty() ? path() : file(relative));
    }

    static QProcessEnvironment environment() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
        env.insert(QStringLiteral("GIT_CONFIG_GLOBAL"), QStringLiteral("/dev/null"));
        env.insert(QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Test"));
        env.insert(QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("test@example.invalid"));
        env.insert(QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("Test"));
        env.insert(QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("test@example.invalid"));
        return env;
    }

    // Runs git in `dir` and returns its standard output; a failure fails the test.
    static QByteArray gitIn(const QString& dir, const QStringList& args, const QString& date = {}) {
        QProcess process;
        QProcessEnvironment env = environment();
        if (!date.isEmpty()) {
            env.insert(QStringLiteral("GIT_AUTHOR_DATE"), date);
            env.insert(QStringLiteral("GIT_COMMITTER_DATE"), date);
        }
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir);
        process.start(QStringLiteral("git"), args);
        process.waitForFinished(60000);
        const QByteArray out = process.readAllStandardOutput();
        EXPECT_EQ(process.exitCode(), 0) << "git " << args.join(QLatin1Char(' ')).toStdString() << ": "
                                         << process.readAllStandardError().toStdString();
        return out;
    }
    QByteArray git(const QStringList& args, const QString& date = {}) const {
        return gitIn(path(), args, date);
    }

    void write(const QString& relative, const QByteArray& content) const {
        const QString target = file(relative);
        QDir().mkpath(QFileInfo(target).path());
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // A sparse file of `bytes` (what `truncate -s` leaves: no disk, any size).
    void sparse(const QString& relative, qint64 bytes) const {
        const QString target = file(relative);
        QDir().mkpath(QFileInfo(target).path());
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(f.resize(bytes));
    }
    void commitAll(const QString& message = QStringLiteral("commit"), const QString& date = {}) const {
        git({QStringLiteral("add"), QStringLiteral("-A")});
        git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), message}, date);
    }

    // Sets a file's (or a link's own) modification time `secondsAgo` back.
    void age(const QString& relative, int secondsAgo = 100) const {
        struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
        clock_gettime(CLOCK_REALTIME, &times[1]);
        times[1].tv_sec -= secondsAgo;
        ASSERT_EQ(
            utimensat(AT_FDCWD, QFile::encodeName(file(relative)).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
            << relative.toStdString();
    }
    // Ages every tracked file and lets git record their stat data: the index
    // is then newer than every file, so none is racy, as in a working copy in
    // use.
    void settle() const {
        for (const QByteArray& path : git({QStringLiteral("ls-files"), QStringLiteral("-z")}).split('\0'))
            if (!path.isEmpty() && !QFileInfo(file(QString::fromUtf8(path))).isDir())
                age(QString::fromUtf8(path));
        git({QStringLiteral("update-index"), QStringLiteral("-q"), QStringLiteral("--really-refresh")});
    }

private:
    QTemporaryDir m_dir;
};

// A tree of the kinds a stat pass can misjudge, committed (uncommitted: the
// caller adds to it first) and settled: files to change in place, to make
// executable, to remove and to swap for a folder; an unchanged deep folder;
// names that sort around a folder ("a-b.txt" before "a/"); a file tracked in
// an ignored folder; a symlink.
inline void commitMixedTree(const GitTestRepo& repo, const std::function<void()>& more = {}) {
    repo.write(QStringLiteral("same.txt"), "one\n");
    repo.write(QStringLiteral("exec.sh"), "#!/bin/sh\n");
    repo.write(QStringLiteral("missing.txt"), "gone soon\n");
    repo.write(QStringLiteral("swap"), "a file, then a folder\n");
    repo.write(QStringLiteral("keep/deep/x.txt"), "x\n");
    repo.write(QStringLiteral("a-b.txt"), "sorts before a/\n");
    repo.write(QStringLiteral("a/b.txt"), "sorts after a-b.txt\n");
    repo.write(QStringLiteral("build/keep.txt"), "tracked in an ignored folder\n");
    repo.write(QStringLiteral(".gitignore"), "build/\n");
    QFile::link(QStringLiteral("keep"), repo.file(QStringLiteral("link")));
    repo.git({QStringLiteral("add"), QStringLiteral("-A")});
    repo.git({QStringLiteral("add"), QStringLiteral("-f"), QStringLiteral("build/keep.txt")});
    if (more)
        more();
    repo.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("mixed")});
    repo.settle();
}

// Leaves `path` conflicted: written as `theirs` on a new branch "theirs" and
// as `ours` on "main", each committed, then "theirs" merged into "main".
inline void mergeWithConflict(const GitTestRepo& repo, const QString& path, const QByteArray& ours,
                              const QByteArray& theirs) {
    repo.git(
        {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("theirs")});
    repo.write(path, theirs);
    repo.commitAll(QStringLiteral("theirs"));
    repo.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("main")});
    repo.write(path, ours);
    repo.commitAll(QStringLiteral("ours"));
    QProcess merge;
    merge.setProcessEnvironment(GitTestRepo::environment());
    merge.setWorkingDirectory(repo.path());
    merge.start(QStringLiteral("git"),
                {QStringLiteral("merge"), QStringLiteral("-q"), QStringLiteral("theirs")});
    merge.waitForFinished();
    ASSERT_NE(merge.exitCode(), 0) << "the merge should conflict";
}

// How often the reader opened a repository while `log` listened.
inline int repositoryOpens(const TestSupport::LogCapture& log) {
    int n = 0;
    for (const QString& text : log.texts())
        n += text.contains(QStringLiteral("GitStatusReader.initializeLibgit2")) ? 1 : 0;
    return n;
}
