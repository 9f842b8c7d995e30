#pragma once

// A group of tool calls: a status symbol, a summary of the calls and a
// chevron; expanded, the calls in creation order.

#include "conversation/views/TranscriptRow.h"

#include <QList>

class QLabel;
class QVBoxLayout;
class SymbolLabel;
class ToolCallRow;

class ToolGroupRow : public TranscriptRow {
    Q_OBJECT
public:
    ToolGroupRow(ModelContext& context, PersistentIdentifier item, QWidget* parent = nullptr);
    void refresh() override;
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

private:
    void refreshCalls();

    bool m_expanded = false;
    SymbolLabel* m_symbol = nullptr;
    QLabel* m_summary = nullptr;
    SymbolLabel* m_chevron = nullptr;
    QWidget* m_callList = nullptr;
    QVBoxLayout* m_callLayout = nullptr;
    QList<ToolCallRow*> m_calls;
};
