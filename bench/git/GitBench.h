#pragma once

// What the git benchmarks share: generated files' text and writing, the
// environment git runs in (no user or system configuration, no detached
// auto-gc), and a task awaited on a local event loop.

#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace GitBench {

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
