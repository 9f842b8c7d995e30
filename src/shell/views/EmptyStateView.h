#pragma once

// What a column shows where it has nothing to show: the content column's
// "eyes" symbol centred in a scroll view, or the detail column's blank
// scroll view. Pages that are not built (yet) show the same, never a debug
// text of the selection; a page whose store read failed says so.

#include <QScrollArea>

class Persistence;

class EmptyStateView : public QScrollArea {
    Q_OBJECT
public:
    enum class Style { symbol, blank };

    EmptyStateView(Style style, const QString& name, QWidget* parent = nullptr);
    // The page that stands where building a page failed on a store read:
    // that the store at `storePath` could not be read, and what to do.
    static EmptyStateView* failure(const QString& name, const Persistence* store);
};
