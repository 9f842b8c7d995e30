#pragma once

// Lays its items out in lines, leading-aligned, `spacing` apart within a
// line and between lines, each item at its own size hint; a line ends only
// before an item that would cross the available width, so the first item of
// a line stays on it however wide it is. Its height follows its width.
// Without a width to wrap at (measure(nullopt)) everything lies on one line.

#include <QLayout>
#include <QList>

#include <optional>

class GithubFilterFlowLayout : public QLayout {
    Q_OBJECT
public:
    explicit GithubFilterFlowLayout(int spacing, QWidget* parent = nullptr);
    ~GithubFilterFlowLayout() override;

    // The size the items take for a proposed width (none: unconstrained).
    QSize measure(std::optional<int> width) const;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect& rect) override;

private:
    QList<QLayoutItem*> m_items;
    int m_gap;
};
