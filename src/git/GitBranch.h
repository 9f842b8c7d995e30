#pragma once

// One local branch of the branch list.

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

struct GitBranch {
    QString name;
    bool isCurrent = false;
    std::optional<QString> upstream;
    qint64 ahead = 0;
    qint64 behind = 0;
    // As much of the summary as a row shows (see shownWeight): a commit's
    // first paragraph may be megabytes, git log keeps it whole.
    QString lastCommitSummary;
    std::optional<QDateTime> lastCommitDate;

    const QString& id() const { return name; }
    friend bool operator==(const GitBranch&, const GitBranch&) = default;

    // The most of a one-line text of a branch (its summary, its name as a
    // label) that is laid out, in the display budget's measure: more than a
    // screen's width, a small share of the budget, since a row lays it out
    // again at every paint and hover.
    static constexpr qsizetype shownWeight = 1024;
    // `text` within `weight`, cut where a character as a reader sees it ends
    // (a letter with its marks, an emoji sequence: whole or not at all),
    // with "…" after a cut.
    static QString shownLine(QStringView text, qsizetype weight = shownWeight);
};

size_t qHash(const GitBranch& branch, size_t seed = 0) noexcept;
