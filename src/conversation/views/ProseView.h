#pragma once

// Selectable styled text whose height follows its width; links are reported,
// never followed. Each line paints within its own box and a little of its
// neighbours', so a letter under a stack of marks stays off the line above.

#include <QTextEdit>

class ProseView : public QTextEdit {
    Q_OBJECT
public:
    explicit ProseView(QWidget* parent = nullptr);
    // Shows at most this many lines (0: all).
    void setMaximumLines(int lines);
    int fullHeightForWidth(int width) const;
    int lineHeight() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {40, lineHeight()}; }

Q_SIGNALS:
    void linkActivated(const QString& href);
    void fullHeightChanged();

protected:
    QMimeData* createMimeDataFromSelection() const override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_maximumLines = 0;
    mutable int m_measuredWidth = -1; // the last width measured on a clone, and its height
    mutable int m_measuredHeight = 0;
    QString m_pressedAnchor;
};
