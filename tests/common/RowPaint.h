#pragma once

// Paints one row of an item view through its delegate into an image where
// the row stands between empty space above and below, and tells whether
// anything was drawn outside the row's rectangle: a row's text must stay
// within its row, whatever marks are stacked on its letters.
//
//   EXPECT_EQ(RowPaint::pixelsOutside(*view, view->model()->index(0, 0)), 0);

#include <QAbstractItemView>
#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>

namespace RowPaint {

// A letter with `marks` combining marks above and `marks` below it,
// amid plain words.
inline QString stackedMarks(int marks = 120) {
    return QStringLiteral("row ") + QStringLiteral("e") + QString(marks, QChar(0x0301)) +
           QString(marks, QChar(0x0316)) + QStringLiteral(" text");
}

// The row of `index` painted through its delegate, `width` wide and
// `height` tall (the delegate's size hint when 0), in an image `margin`
// pixels taller above and below it, transparent where nothing was drawn.
inline QImage paintRow(QAbstractItemView& view, const QModelIndex& index, int width, int& height,
                       int& margin) {
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.widget = &view;
    option.font = view.font();
    option.fontMetrics = QFontMetrics(option.font);
    option.state |= QStyle::State_Enabled;
    option.rect = QRect(0, 0, width, 20);
    if (height <= 0)
        height = std::max(1, view.itemDelegateForIndex(index)->sizeHint(option, index).height());
    margin = 4 * height + 200;
    option.rect = QRect(0, margin, width, height);
    QImage image(width, 2 * margin + height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    view.itemDelegateForIndex(index)->paint(&painter, option, index);
    return image;
}

// The pixels painted outside the row of `index`, a row `height` tall (the
// delegate's size hint when 0), painted `width` wide.
inline int pixelsOutside(QAbstractItemView& view, const QModelIndex& index, int width = 600, int height = 0) {
    int margin = 0;
    const QImage image = paintRow(view, index, width, height, margin);
    int outside = 0;
    for (int y = 0; y < image.height(); ++y) {
        if (y >= margin && y < margin + height)
            continue;
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            outside += qAlpha(line[x]) != 0 ? 1 : 0;
    }
    return outside;
}

// The separate marks the row of `index` paints, left to right, as their
// widths: runs of columns with something drawn, split by columns with
// nothing. One glyph is one run as wide as the glyph; a sequence drawn as
// two glyphs is wider, or two runs.
inline QList<int> paintedRuns(QAbstractItemView& view, const QModelIndex& index, int width = 600) {
    int height = 0;
    int margin = 0;
    const QImage image = paintRow(view, index, width, height, margin);
    QList<int> runs;
    bool inRun = false;
    for (int x = 0; x < image.width(); ++x) {
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; ++y)
            drawn = qAlpha(image.pixel(x, y)) != 0;
        if (drawn && !inRun)
            runs.append(0);
        if (drawn)
            ++runs.last();
        inRun = drawn;
    }
    return runs;
}

} // namespace RowPaint
