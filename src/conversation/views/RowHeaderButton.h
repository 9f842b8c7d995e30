#pragma once

// A flat button of a transcript row whose label is a row of widgets (a
// status symbol, a name, a chevron): the whole row is the hit area, and the
// button takes the height of its row, so no letter is cut.

#include <QAbstractButton>

class QHBoxLayout;

class RowHeaderButton : public QAbstractButton {
    Q_OBJECT
public:
    RowHeaderButton(const QString& name, QWidget* parent);
    QHBoxLayout* row() const { return m_row; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* m_row;
};
