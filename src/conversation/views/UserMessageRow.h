#pragma once

// The user's prompt as a bubble at the trailing side: its text (the first
// lines of a long one, with "Show more"; of a very long one what the display
// budget shows, and a line saying how much more there is), repeat and copy
// (of the whole prompt), and when it was sent.

#include "conversation/views/TranscriptRow.h"

class ProseView;
class QLabel;
class RelativeDateLabel;
class QPushButton;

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
    QString m_shown; // what the bubble lays out of m_text
    PersistentIdentifier m_conversation;
    ProseView* m_prose = nullptr;
    QLabel* m_notShown = nullptr;
    QPushButton* m_showMore = nullptr;
    QPushButton* m_showLess = nullptr;
    RelativeDateLabel* m_time = nullptr;
};
