/*
 * Wraps items into lines at a given width. measure works out the size and setGeometry places the
 * items; both walk m_items with the same rule for ending a line, so the two loops must change
 * together, or the reported height no longer fits the lines placed.
 */
#include "panes/views/GithubFilterFlowLayout.h"

#include <algorithm>
#include <limits>

GithubFilterFlowLayout::GithubFilterFlowLayout(int spacing, QWidget* parent)
    : QLayout(parent), m_gap(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

GithubFilterFlowLayout::~GithubFilterFlowLayout() {
    qDeleteAll(m_items);
}

void GithubFilterFlowLayout::addItem(QLayoutItem* item) {
    m_items.append(item);
}

QLayoutItem* GithubFilterFlowLayout::takeAt(int index) {
    if (index < 0 || index >= m_items.size())
        return nullptr;
    // The caller owns the item from here on; those still in m_items are deleted by the destructor.
    return m_items.takeAt(index);
}

QSize GithubFilterFlowLayout::measure(std::optional<int> width) const {
    const qint64 available = width ? *width : std::numeric_limits<qint64>::max();
    qint64 x = 0, y = 0, lineHeight = 0, widest = 0;
    for (QLayoutItem* item : m_items) {
        const QSize size = item->sizeHint();
        // The gap after the last item does not count. With a gap of 8 and a width of 100, items of
        // 40 and 50 fit (48 + 50 = 98); x is then 106, so a third item of 30 starts a new line,
        // and widest is 98.
        if (x > 0 && x + size.width() > available) {
            y += lineHeight + m_gap;
            x = 0;
            lineHeight = 0;
        }
        x += size.width() + m_gap;
        lineHeight = std::max<qint64>(lineHeight, size.height());
        widest = std::max<qint64>(widest, x - m_gap);
    }
    return {width ? *width : int(widest), int(y + lineHeight)};
}

QSize GithubFilterFlowLayout::sizeHint() const {
    return measure(std::nullopt);
}

QSize GithubFilterFlowLayout::minimumSize() const {
    // As narrow as the widest single item; as tall as that width needs.
    int widest = 0;
    for (QLayoutItem* item : m_items)
        widest = std::max(widest, item->sizeHint().width());
    return {widest, measure(widest).height()};
}

int GithubFilterFlowLayout::heightForWidth(int width) const {
    return measure(width).height();
}

void GithubFilterFlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    int x = 0, y = 0, lineHeight = 0;
    for (QLayoutItem* item : m_items) {
        const QSize size = item->sizeHint();
        if (x > 0 && rect.width() < x + size.width()) {
            y += lineHeight + m_gap;
            x = 0;
            lineHeight = 0;
        }
        item->setGeometry(QRect(QPoint(rect.x() + x, rect.y() + y), size));
        x += size.width() + m_gap;
        lineHeight = std::max(lineHeight, size.height());
    }
}
