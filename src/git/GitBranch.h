#pragma once

// One local branch of the branch list.

#include <QDateTime>
#include <QString>

#include <optional>

struct GitBranch {
    QString name;
    bool isCurrent = false;
    std::optional<QString> upstream;
    qint64 ahead = 0;
    qint64 behind = 0;
    QString lastCommitSummary;
    std::optional<QDateTime> lastCommitDate;

    const QString& id() const { return name; }
    friend bool operator==(const GitBranch&, const GitBranch&) = default;
};

size_t qHash(const GitBranch& branch, size_t seed = 0) noexcept;
