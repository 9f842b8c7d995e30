#pragma once

// What a column shows where it has nothing to show: the content column's
// "eyes" symbol centred in a scroll view, or the detail column's blank
// scroll view. Pages that are not built (yet) show the same, never a debug
// text of the selection; a page whose store read failed shows the failure.

#include <QScrollArea>

class EmptyStateView : public QScrollArea {
    Q_OBJECT
public:
    enum class Style { symbol, blank };

    EmptyStateView(Style style, const QString& name, QWidget* parent = nullptr);
    // The page that stands where building a page failed: the failure's text.
    static EmptyStateView* failure(const QString& name, const QString& text);
};
