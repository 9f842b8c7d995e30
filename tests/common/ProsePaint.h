#pragma once

// What a ProseView paints, line by line: every line of every paragraph that
// holds text shows ink inside its own line box, and, with the whole text
// selected, the selection's colour there. Lines are named "paragraph:line",
// those that fail are listed, parted by spaces.
//
//   EXPECT_EQ(ProsePaint::unpainted(*view), "");
//   EXPECT_EQ(ProsePaint::unselected(*view), "");

#include "conversation/views/ProseView.h"

#include <QAbstractTextDocumentLayout>
#include <QHash>
#include <QImage>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace ProsePaint {

struct Line {
    QString name;
    QRect box; // in the view's coordinates
};

// The lines of `view`'s paragraphs that hold more than white space, where
// the document's layout puts them.
inline std::vector<Line> textLines(const ProseView& view) {
    std::vector<Line> lines;
    const QAbstractTextDocumentLayout* layout = view.document()->documentLayout();
    const QPoint viewport = view.viewport()->mapTo(&view, QPoint(0, 0)) -
                            QPoint(view.horizontalScrollBar()->value(), view.verticalScrollBar()->value());
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* text = block.layout();
        if (!text || block.text().trimmed().isEmpty())
            continue;
        const QPointF top = layout->blockBoundingRect(block).topLeft();
        for (int i = 0; i < text->lineCount(); ++i) {
            const QTextLine line = text->lineAt(i);
            if (block.text().mid(line.textStart(), line.textLength()).trimmed().isEmpty())
                continue;
            lines.push_back({QStringLiteral("%1:%2").arg(block.blockNumber()).arg(i),
                             line.naturalTextRect().translated(top).toAlignedRect().translated(viewport)});
        }
    }
    return lines;
}

// The names of the lines in whose box fewer than `least` pixels of `image`
// pass `counts`.
inline std::string linesWithout(const ProseView& view, const QImage& image,
                                const std::function<bool(QColor)>& counts,
                                const std::function<int(QRect)>& least) {
    QStringList missing;
    for (const Line& line : textLines(view)) {
        const QRect box = line.box.intersected(image.rect());
        int found = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                found += counts(image.pixelColor(x, y)) ? 1 : 0;
        if (box.isEmpty() || found < least(line.box))
            missing << line.name;
    }
    return missing.join(QLatin1Char(' ')).toStdString();
}

inline int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The lines of `view` that show no ink: no pixel clearly off the colour
// most of the view is painted in.
inline std::string unpainted(ProseView& view) {
    const QImage image = view.grab().toImage();
    QHash<QRgb, int> seen;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++seen[image.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        if (it.value() > most)
            most = it.value(), background = it.key();
    return linesWithout(
        view, image, [background](QColor c) { return distance(c, QColor::fromRgb(background)) > 120; },
        [](QRect) { return 3; });
}

// With the whole text selected, the lines of `view` whose box shows less of
// the selection's colour than a column of its height; the selection is
// cleared after.
inline std::string unselected(ProseView& view) {
    view.selectAll();
    const QColor highlight = view.palette().color(QPalette::Highlight);
    const QImage image = view.grab().toImage();
    QTextCursor cursor = view.textCursor();
    cursor.clearSelection();
    view.setTextCursor(cursor);
    return linesWithout(
        view, image, [highlight](QColor c) { return distance(c, highlight) < 40; },
        [](QRect box) { return box.height(); });
}

} // namespace ProsePaint
