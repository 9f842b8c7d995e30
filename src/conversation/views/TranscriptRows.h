#pragma once

// The rows of a transcript, one per item kind: the user's prompt as a bubble,
// an agent's reply as prose and code blocks, a tool group with its calls, a
// failure notice and a compaction divider. A row holds its item's identifier
// and reads the item again on refresh(), keeping its own expanded states.

#include "support/PersistentIdentifier.h"

#include <QLabel>
#include <QTextEdit>
#include <QWidget>

class ConversationItem;
class ModelContext;
class QPushButton;
class QVBoxLayout;

// Selectable styled text whose height follows its width; links are reported,
// never followed.
class ProseView : public QTextEdit {
    Q_OBJECT
public:
    explicit ProseView(QWidget* parent = nullptr);
    // Shows at most this many lines (0: all).
    void setMaximumLines(int lines);
    int fullHeightForWidth(int width) const;
    int lineHeight() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {40, lineHeight()}; }

Q_SIGNALS:
    void linkActivated(const QString& href);
    void fullHeightChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_maximumLines = 0;
    QString m_pressedAnchor;
};

class TranscriptRow : public QWidget {
    Q_OBJECT
public:
    TranscriptRow(ModelContext& context, PersistentIdentifier item, QWidget* parent = nullptr);
    const PersistentIdentifier& itemId() const { return m_item; }
    // Reads the item again (it changed in the store).
    virtual void refresh() = 0;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The row for an item, by its kind; any kind not known here is drawn as an agent message.
    static TranscriptRow* make(ModelContext& context, const ConversationItem& item, QWidget* parent = nullptr);

Q_SIGNALS:
    void linkActivated(const QString& href);

protected:
    ConversationItem* item() const;
    ModelContext& m_context;
    PersistentIdentifier m_item;
};

// A label drawing a named status symbol; the name is kept as the "symbol" property.
class SymbolLabel : public QLabel {
    Q_OBJECT
public:
    explicit SymbolLabel(QWidget* parent = nullptr);
    void setSymbol(const QString& name);
    QString symbol() const { return property("symbol").toString(); }
};

class FailureRow : public TranscriptRow {
    Q_OBJECT
public:
    FailureRow(ModelContext& context, PersistentIdentifier item, QWidget* parent = nullptr);
    void refresh() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_text = nullptr;
    QWidget* m_panel = nullptr;
};

class CompactionRow : public TranscriptRow {
    Q_OBJECT
public:
    CompactionRow(ModelContext& context, PersistentIdentifier item, QWidget* parent = nullptr);
    void refresh() override;

private:
    QLabel* m_text = nullptr;
};

class AgentMessageRow : public TranscriptRow {
    Q_OBJECT
public:
    AgentMessageRow(ModelContext& context, PersistentIdentifier item, QWidget* parent = nullptr);
    void refresh() override;

private:
    QVBoxLayout* m_blocks = nullptr;
    QList<PersistentIdentifier> m_shown;
};

class UserMessageRow : public TranscriptRow {
    Q_OBJECT
public:
    static constexpr int collapsedLineLimit = 20;
    static constexpr int pointSize = 14;

    UserMessageRow(ModelContext& context, PersistentIdentifier item, QWidget* parent = nullptr);
    void refresh() override;
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

private:
    void updateCollapse();
    void repeat();
    void copy();

    bool m_expanded = false;
    QString m_text;
    PersistentIdentifier m_conversation;
    ProseView* m_prose = nullptr;
    QPushButton* m_showMore = nullptr;
    QPushButton* m_showLess = nullptr;
    QLabel* m_time = nullptr;
};

class ToolCallRow : public QWidget {
    Q_OBJECT
public:
    ToolCallRow(ModelContext& context, PersistentIdentifier call, QWidget* parent = nullptr);
    void refresh();
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

private:
    ModelContext& m_context;
    PersistentIdentifier m_call;
    bool m_expanded = false;
    SymbolLabel* m_symbol = nullptr;
    QLabel* m_name = nullptr;
    QWidget* m_panel = nullptr;
    QLabel* m_output = nullptr;
};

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
