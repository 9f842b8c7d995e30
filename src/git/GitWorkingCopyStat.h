#pragma once

// The added and deleted line totals of a working copy, as the toolbar shows them.

#include <QMetaType>
#include <QtGlobal>

struct GitWorkingCopyStat {
    qint64 insertions = 0;
    qint64 deletions = 0;

    GitWorkingCopyStat() = default;
    GitWorkingCopyStat(qint64 insertions, qint64 deletions);

    friend bool operator==(const GitWorkingCopyStat&, const GitWorkingCopyStat&) = default;
};

Q_DECLARE_METATYPE(GitWorkingCopyStat)
