#pragma once

// The frame both conversation pages share: a toolbar with the title block
// and the git item's group, a line where a store failure stays on screen,
// the content area, and the slot of the input bar docked below.

class QHBoxLayout;
class QLabel;
class QString;
class QVBoxLayout;
class QWidget;

struct ConversationPageFrame {
    QLabel* failure;
    QVBoxLayout* titleBlock;
    QHBoxLayout* toolbarGroup;
    QWidget* gitSlot;
    QVBoxLayout* content;
    QWidget* inputSlot;

    // Lays the frame out in `page`.
    static ConversationPageFrame build(QWidget* page);
    // A plain-text label of the title block; a footnote is smaller and dimmed.
    static QLabel* toolbarLabel(QWidget* parent, const QString& name, bool footnote);
    // Replaces what a slot holds (the slot takes `content`).
    static void fill(QWidget* slot, QWidget* content);
};
