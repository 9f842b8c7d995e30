#pragma once

// The back and forward history of one window's selection. Not persisted,
// not bounded: entries stay until stepped through, cleared by a new
// selection (forward only) or purged by forget().

#include "shell/ContentViewType.h"
#include "shell/DetailViewType.h"

#include <QList>

#include <functional>
#include <optional>

class WindowNavigationHistory {
public:
    struct Snapshot {
        std::optional<ContentViewType> content;
        std::optional<DetailViewType> detail;

        bool isEmpty() const { return !content && !detail; }
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    // Most recent last.
    const QList<Snapshot>& back() const { return m_back; }
    // Next one last.
    const QList<Snapshot>& forward() const { return m_forward; }
    const Snapshot& current() const { return m_current; }

    // Makes the selection current. Recording the current selection again
    // changes nothing, so stepping and then recording keeps the forward list.
    void record(const std::optional<ContentViewType>& content, const std::optional<DetailViewType>& detail);
    // The snapshot now current, or none when there was nothing to step to.
    std::optional<Snapshot> stepBack();
    std::optional<Snapshot> stepForward();
    // Removes every matching entry from both lists; current stays.
    void forget(const std::function<bool(const Snapshot&)>& matches);

    friend bool operator==(const WindowNavigationHistory&, const WindowNavigationHistory&) = default;

private:
    std::optional<Snapshot> step(QList<Snapshot>& from, QList<Snapshot>& to);

    QList<Snapshot> m_back;
    QList<Snapshot> m_forward;
    Snapshot m_current;
};
