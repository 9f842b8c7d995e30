#pragma once

// A page's content kept to a centred column: the full width up to
// `maxWidth`, and centred with equal margins in a wider space. Heights are
// not constrained.

#include <QWidget>

class ContentColumn : public QWidget {
    Q_OBJECT
public:
    ContentColumn(QWidget* content, int maxWidth, QWidget* parent = nullptr);
};
