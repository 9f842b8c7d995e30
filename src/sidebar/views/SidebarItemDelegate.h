#pragma once

// Paints the rows of the sidebar list: section headers in small dimmed
// capitals, rows with their icon (or a spinner), title, second line and
// count badge, and the running indicator around a row, drawn by the
// application's one indicator painter in the style the configuration
// store holds. A row keeps room for the indicator's bleed around its label.
// A pinned row is renamed in a field over its title: Return and a click
// elsewhere commit (renamed), Escape cancels.

#include "support/PersistentIdentifier.h"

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
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // A small indeterminate spinner in `bounds`, turned for the clock's `seconds`.
    static void paintSpinner(QPainter& painter, const QRectF& bounds, const QColor& color, double seconds);

Q_SIGNALS:
    // A pinned row's rename was committed with `text` as typed.
    void renamed(const PersistentIdentifier& item, const QString& text) const;

private:
    // Where a row's title is drawn (and its rename field lies).
    QRect titleArea(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    ConfigStore& m_config;
};
