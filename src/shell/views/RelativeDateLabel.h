#pragma once

// A date relative to now ("5 minutes ago"), read from the shared clock and
// kept true while on screen (RelativeDateRefresh).
//
//   auto* time = new RelativeDateLabel;
//   time->setDate(message.createdAt());

#include "support/RelativeDate.h"

#include <QDateTime>
#include <QLabel>

class RelativeDateRefresh;

class RelativeDateLabel : public QLabel {
    Q_OBJECT
public:
    explicit RelativeDateLabel(QWidget* parent = nullptr, RelativeDate::Style style = {});

    void setDate(const QDateTime& date);
    const QDateTime& date() const { return m_date; }

private:
    void redraw();

    QDateTime m_date;
    RelativeDate::Style m_style;
    RelativeDateRefresh* m_refresh = nullptr;
};
