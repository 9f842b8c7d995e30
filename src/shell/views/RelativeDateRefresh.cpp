/*
 * Joins one view to the shared clock: a tick or the view's own Show event runs the redraw
 * callback, but only while the view is on screen.
 */
#include "shell/views/RelativeDateRefresh.h"

#include "support/RelativeDateClock.h"

#include <QEvent>
#include <QWidget>

RelativeDateRefresh::RelativeDateRefresh(QWidget* view, std::function<void()> redraw)
    : QObject(view), m_view(view), m_redraw(std::move(redraw)) {
    view->installEventFilter(this);
    connect(&RelativeDateClock::shared(), &RelativeDateClock::ticked, this,
            &RelativeDateRefresh::redrawIfShown);
}

void RelativeDateRefresh::refreshAt(const std::optional<QDateTime>& moment) {
    // A moment given while off screen is dropped, not kept: the Show event redraws, and that
    // redraw is expected to ask again.
    if (moment && onScreen(m_view))
        RelativeDateClock::shared().refreshAt(*moment);
}

bool RelativeDateRefresh::onScreen(const QWidget* view) {
    return view->isVisible() && !view->window()->isMinimized();
}

bool RelativeDateRefresh::eventFilter(QObject* watched, QEvent* event) {
    // Shown again (also a window restored from its icon): what it shows may be stale.
    if (watched == m_view && event->type() == QEvent::Show)
        redrawIfShown();
    // The event is only observed; the view still receives it.
    return QObject::eventFilter(watched, event);
}

void RelativeDateRefresh::redrawIfShown() {
    if (onScreen(m_view) && m_redraw)
        m_redraw();
}
