#pragma once

// One tool call of a group: its status symbol and tool name, and when
// expanded its output on a panel: the whole, or of one past the display
// budget its start and its end (a build's verdict is at its end) with a
// line between them saying how much is left out, and a Copy of the whole.

#include "conversation/views/NotShownLabel.h"
#include "support/PersistentIdentifier.h"

#include <QWidget>

class ModelContext;
class ProseView;
class QLabel;
class QPushButton;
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
    void copyOutput();

    ModelContext& m_context;
    PersistentIdentifier m_call;
    bool m_expanded = false;
    SymbolLabel* m_symbol = nullptr;
    QLabel* m_name = nullptr;
    QWidget* m_panel = nullptr;
    ProseView* m_output = nullptr;
    NotShownLabel::Shown m_shown; // what m_output and m_outputEnd lay out of the output
    QLabel* m_notShown = nullptr;
    ProseView* m_outputEnd = nullptr;
    QPushButton* m_copy = nullptr;
};
