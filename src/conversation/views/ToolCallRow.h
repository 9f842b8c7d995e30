#pragma once

// One tool call of a group: its status symbol and tool name, and when
// expanded its output on a panel: as much as the display budget shows, and
// a line saying how much more there is.

#include "support/PersistentIdentifier.h"

#include <QWidget>

class ModelContext;
class ProseView;
class QLabel;
class SymbolLabel;

class ToolCallRow : public QWidget {
    Q_OBJECT
public:
    ToolCallRow(ModelContext& context, PersistentIdentifier call, QWidget* parent = nullptr);
    void refresh();
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

Q_SIGNALS:
    // A store read of the call failed; the text is for the page to show.
    void storeFailed(const QString& text);

private:
    ModelContext& m_context;
    PersistentIdentifier m_call;
    bool m_expanded = false;
    SymbolLabel* m_symbol = nullptr;
    QLabel* m_name = nullptr;
    QWidget* m_panel = nullptr;
    ProseView* m_output = nullptr;
    QString m_shown; // what m_output lays out of the output
    QLabel* m_notShown = nullptr;
};
