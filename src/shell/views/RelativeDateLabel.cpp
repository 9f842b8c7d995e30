/*
 * Draws a date's relative text and, after each drawing, tells the refresh helper when that text
 * next turns, which leads back into the same redraw.
 */
#include "shell/views/RelativeDateLabel.h"

#include "shell/views/RelativeDateRefresh.h"
#include "support/RelativeDateClock.h"

RelativeDateLabel::RelativeDateLabel(QWidget* parent, RelativeDate::Style style)
    : QLabel(parent), m_style(style) {
    setTextFormat(Qt::PlainText);
    m_refresh = new RelativeDateRefresh(this, [this] { redraw(); });
}

void RelativeDateLabel::setDate(const QDateTime& date) {
    m_date = date;
    redraw();
}

void RelativeDateLabel::redraw() {
    if (!m_date.isValid()) {
        setText(QString());
        return;
    }
    // One reading of the clock serves both calls, so the next change is reckoned from the very
    // moment the text shows.
    const QDateTime now = RelativeDateClock::shared().now();
    setText(RelativeDate::text(m_date, now, QLocale(), m_style));
    m_refresh->refreshAt(RelativeDate::nextChange(m_date, now, m_style));
}
