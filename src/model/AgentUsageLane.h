#pragma once

// One usage meter of an account. `id` is stable from one fetch of the same
// account to the next, so stored lanes are matched by it.

#include <QDateTime>
#include <QString>

#include <optional>

struct AgentUsageLane {
    enum class Kind { quota, budget };

    QString id;
    QString title;
    // As the provider sends it (it may exceed 100); views clamp.
    double usedPercent = 0;
    std::optional<QDateTime> resetsAt;
    Kind kind = Kind::quota;
    bool isSession = false;

    bool operator==(const AgentUsageLane&) const = default;

    static QString rawValue(Kind kind);
    // Exactly "quota" or "budget"; anything else is no kind.
    static std::optional<Kind> kindFromRaw(const QString& raw);
};

size_t qHash(const AgentUsageLane& lane, size_t seed = 0);
