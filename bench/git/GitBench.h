#pragma once

// What the git benchmarks share: where their generated working copies live,
// generated files' text and writing, the environment git runs in (no user
// or system configuration, no detached auto-gc), and a task awaited on a
// local event loop.

#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QString>

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QStringList>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace GitBench {

// The folder of generated working copies: "--trees <folder>" (taken out of
// `arguments`), else $ZORVAN_BENCH_GIT_TREES, else one in the temporary folder.
inline QString treesFolder(QStringList& arguments) {
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--trees"));
        at > 0 && at + 1 < arguments.size()) {
        const QString folder = QDir(arguments[at + 1]).absolutePath();
        arguments.remove(at, 2);
        return folder;
    }
    return qEnvironmentVariable("ZORVAN_BENCH_GIT_TREES",
                                QDir::tempPath() + QStringLiteral("/zorvan-bench-git-trees"));
}

inline QByteArray content(int seed, int lines = 30) {
    QByteArray out;
    for (int i = 0; i < lines; ++i)
        out += "file " + QByteArray::number(seed) + " line " + QByteArray::number(i) + " some text to diff\n";
    return out;
}

inline void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
}

inline QProcessEnvironment gitEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("GIT_CONFIG_NOSYSTEM", "1");
    env.insert("GIT_CONFIG_GLOBAL", "/dev/null");
    // No detached auto-gc writing into the folder while it is in use.
    env.insert("GIT_CONFIG_COUNT", "1");
    env.insert("GIT_CONFIG_KEY_0", "gc.auto");
    env.insert("GIT_CONFIG_VALUE_0", "0");
    env.insert("GIT_AUTHOR_NAME", "Bench");
    env.insert("GIT_AUTHOR_EMAIL", "bench@example.invalid");
    env.insert("GIT_COMMITTER_NAME", "Bench");
    env.insert("GIT_COMMITTER_EMAIL", "bench@example.invalid");
    // git at its quickest: it refreshes the index in memory without writing
    // it back (the reader never writes either).
    env.insert("GIT_OPTIONAL_LOCKS", "0");
    return env;
}

// A finished program: its wall time and its own resource use.
struct Spawned {
    double wallMs = 0;
    rusage usage{};
};

// Runs `arguments` (the program first, found on PATH) in `dir` with
// `environment`, its standard output to `stdoutFd` (or /dev/null when -1), and
// waits for it; a program that cannot start or fails ends the benchmark.
inline Spawned spawn(const QString& dir, const QStringList& arguments, const QStringList& environment,
                     int stdoutFd = -1) {
    std::vector<QByteArray> argStore, envStore;
    for (const QString& a : arguments)
        argStore.push_back(a.toLocal8Bit());
    for (const QString& e : environment)
        envStore.push_back(e.toLocal8Bit());
    std::vector<char*> argv, envp;
    for (QByteArray& a : argStore)
        argv.push_back(a.data());
    for (QByteArray& e : envStore)
        envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd < 0)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, QFile::encodeName(dir).constData());
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        qFatal("cannot start %s", argv[0]);
    int status = 0;
    Spawned result;
    wait4(pid, &status, 0, &result.usage);
    result.wallMs = double(timer.nsecsElapsed()) / 1e6;
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        qFatal("%s failed", qPrintable(arguments.join(' ')));
    return result;
}

template <typename T> T await(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> value;
    auto drive = [&](QCoro::Task<T> t) -> QCoro::Task<> {
        value.emplace(co_await std::move(t));
        loop.quit();
    };
    auto driver = drive(std::move(task));
    if (!value)
        loop.exec();
    return std::move(*value);
}

} // namespace GitBench
