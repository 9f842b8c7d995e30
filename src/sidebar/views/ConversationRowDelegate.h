#pragma once

// Paints the rows of the content column's conversation lists: a
// conversation with its agent's image, the title on up to two lines and the
// subtitle with a green "working..." while it runs; the day headers; the
// loading row. Renaming edits the title in place in a field with the
// placeholder "Title"; a commit is reported once, with the text as typed.

#include "support/PersistentIdentifier.h"

#include <QFont>
#include <QHash>
#include <QStyledItemDelegate>

class ConversationRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // The title on at most two lines of `width`: the first as it wraps, the
    // second elided; neither parts a character (an emoji sequence).
    static QStringList titleLines(QString title, const QFont& font, int width);

Q_SIGNALS:
    void renameCommitted(const PersistentIdentifier& conversation, const QString& title) const;

private:
    // How many lines each title takes at the width and font last measured:
    // the list measures every row each time rows come or go, and laying a
    // title out is the costly part.
    int titleLineCount(const QString& title, const QFont& font, int width) const;
    mutable QHash<QString, int> m_lineCounts;
    mutable QFont m_lineCountFont;
    mutable int m_lineCountWidth = -1;
};
