#pragma once

// Keeps the relative dates of one view true ("3 minutes ago" turning into
// "4 minutes ago"): the view says when its texts next turn, and is asked to
// redraw when the shared clock gets there, or when it comes on screen again.
// A view that is hidden, or in a minimised window, is not redrawn and keeps
// the clock from waking for it.
//
//   auto* refresh = new RelativeDateRefresh(label, [=] { redraw(); });
//   // in redraw(): draw from RelativeDateClock::shared().now(), then
//   refresh->refreshAt(RelativeDate::nextChange(date, now));

#include <QDateTime>
#include <QObject>

#include <functional>
#include <optional>

class QWidget;

class RelativeDateRefresh : public QObject {
    Q_OBJECT
public:
    // Follows `view` (and is owned by it); `redraw` draws its dates anew.
    RelativeDateRefresh(QWidget* view, std::function<void()> redraw);

    // The moment the view's texts next turn; none when they never do.
    void refreshAt(const std::optional<QDateTime>& moment);
    // Whether `view` is shown in a window that is not minimised.
    static bool onScreen(const QWidget* view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void redrawIfShown();

    QWidget* m_view;
    std::function<void()> m_redraw;
};
