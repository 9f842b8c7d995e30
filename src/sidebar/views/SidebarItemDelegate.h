#pragma once

// Paints the rows of the sidebar list: section headers in small dimmed
// capitals, rows with their icon (or a spinner), title, second line and
// count badge, and the running indicator around a row, drawn by the
// application's one indicator painter in the style the configuration
// store holds. A row keeps room for the indicator's bleed around its label.

#include <QMargins>
#include <QStyledItemDelegate>

class ConfigStore;

class SidebarItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The indicator reaches this far beyond a row's label, with this corner radius.
    static constexpr QMargins bleed{6, 4, 6, 4};
    static constexpr qreal cornerRadius = 8;

    explicit SidebarItemDelegate(ConfigStore& config, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // A small indeterminate spinner in `bounds`, turned for the clock's `seconds`.
    static void paintSpinner(QPainter& painter, const QRectF& bounds, const QColor& color, double seconds);

private:
    ConfigStore& m_config;
};
