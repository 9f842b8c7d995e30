/*
 * Keeps the history as two stacks around a current snapshot: record() pushes onto the back list
 * and drops the forward one, and a step moves one entry across.
 */
#include "shell/WindowNavigationHistory.h"

#include "support/Log.h"

void WindowNavigationHistory::record(const std::optional<ContentViewType>& content,
                                     const std::optional<DetailViewType>& detail) {
    Z_TRACE();
    Snapshot next{content, detail};
    if (next == m_current)
        return;
    // Empty selections are never stacked, so a step cannot land on one.
    if (!m_current.isEmpty())
        m_back.append(m_current);
    m_forward.clear();
    m_current = std::move(next);
}

std::optional<WindowNavigationHistory::Snapshot> WindowNavigationHistory::stepBack() {
    Z_TRACE();
    return step(m_back, m_forward);
}

std::optional<WindowNavigationHistory::Snapshot> WindowNavigationHistory::stepForward() {
    Z_TRACE();
    return step(m_forward, m_back);
}

// With back [A, B] and current C, a step back makes B current and leaves back [A] and forward [C].
std::optional<WindowNavigationHistory::Snapshot> WindowNavigationHistory::step(QList<Snapshot>& from,
                                                                               QList<Snapshot>& to) {
    if (from.isEmpty())
        return std::nullopt;
    Snapshot target = from.takeLast();
    if (!m_current.isEmpty())
        to.append(m_current);
    m_current = target;
    return target;
}

void WindowNavigationHistory::forget(const std::function<bool(const Snapshot&)>& matches) {
    Z_TRACE();
    m_back.removeIf(matches);
    m_forward.removeIf(matches);
}
