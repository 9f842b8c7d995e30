#pragma once

// A page's content kept to a centred column: the full width up to
// `maxWidth`, and centred with equal margins in a wider space. Heights are
// not constrained.

#include <QWidget>

class ContentColumn : public QWidget {
    Q_OBJECT
public:
    ContentColumn(QWidget* content, int maxWidth, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_content;
    int m_maxWidth;
};
