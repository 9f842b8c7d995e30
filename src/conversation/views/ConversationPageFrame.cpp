/*
 * Builds the widget skeleton of a conversation page and hands back pointers to the parts a page
 * fills in. build() stacks the toolbar, the failure line, the stretching content area and the
 * input row from top to bottom. Slots are empty holders with a layout of their own, so fill() can
 * swap their content at any time without touching the layout around them.
 */
#include "conversation/views/ConversationPageFrame.h"

#include "conversation/views/TranscriptView.h"
#include "shell/views/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// The layout is what fill() works on, so a widget without one cannot serve as a slot.
QWidget* slot(QWidget* parent, const QString& name) {
    auto* holder = new QWidget(parent);
    holder->setObjectName(name);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    return holder;
}

} // namespace

// Passing null just empties the slot. The old content is deleted at once, before the new is added,
// so `content` must not be the widget the slot already holds.
void ConversationPageFrame::fill(QWidget* slot, QWidget* content) {
    while (QLayoutItem* old = slot->layout()->takeAt(0)) {
        // takeAt() hands over only the layout item; the widget behind it would stay a visible
        // child of the slot unless deleted too.
        delete old->widget();
        delete old;
    }
    if (content)
        slot->layout()->addWidget(content);
}

QLabel* ConversationPageFrame::toolbarLabel(QWidget* parent, const QString& name, bool footnote) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Names and titles come from stored data, and plain text keeps markup in them from being
    // interpreted.
    label->setTextFormat(Qt::PlainText);
    if (footnote) {
        label->setFont(Typography::sized(label->font(), Typography::footnote));
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    return label;
}

ConversationPageFrame ConversationPageFrame::build(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* toolbar = new QWidget(page);
    toolbar->setObjectName(QStringLiteral("conversation.toolbar"));
    auto* bar = new QHBoxLayout(toolbar);
    bar->setContentsMargins(12, 6, 12, 6);
    auto* titleHolder = new QWidget(toolbar);
    titleHolder->setMaximumWidth(300);
    auto* titleBlock = new QVBoxLayout(titleHolder);
    titleBlock->setContentsMargins(0, 0, 0, 0);
    titleBlock->setSpacing(2);
    // The title takes the room there is, up to its holder's maximum; what
    // is left stays between it and the buttons.
    bar->addWidget(titleHolder, 1000);
    bar->addStretch(1);
    auto* group = new QHBoxLayout;
    group->setSpacing(8);
    QWidget* gitSlot = slot(toolbar, QStringLiteral("conversation.gitChanges"));
    group->addWidget(gitSlot);
    bar->addLayout(group);
    layout->addWidget(toolbar);

    // Where a store failure of the page stays on screen.
    auto* failure = new QLabel(page);
    failure->setObjectName(QStringLiteral("conversation.storeFailure"));
    failure->setTextFormat(Qt::PlainText);
    failure->setWordWrap(true);
    failure->setContentsMargins(12, 4, 12, 4);
    failure->setStyleSheet(QStringLiteral("color: #c0392b;"));
    // Hidden, the line takes no height; the page shows it when it has a failure text to set.
    failure->hide();
    layout->addWidget(failure);

    auto* content = new QVBoxLayout;
    content->setContentsMargins(0, 0, 0, 0);
    // The only stretch factor in the column, so spare height goes to the content and not to the
    // toolbar or the input row.
    layout->addLayout(content, 1);

    auto* inputRow = new QHBoxLayout;
    // Clear of the window's edges when the column is narrower than the bar.
    inputRow->setContentsMargins(12, 0, 12, 8);
    QWidget* inputSlot = slot(page, QStringLiteral("conversation.inputBarSlot"));
    inputSlot->setMaximumWidth(TranscriptView::maximumWidth);
    // At 1 : 1000 : 1 the slot gets nearly all the width until it reaches its maximum; beyond that
    // the two equal stretches share the rest and keep it centred.
    inputRow->addStretch(1);
    inputRow->addWidget(inputSlot, 1000);
    inputRow->addStretch(1);
    layout->addLayout(inputRow);
    // The order must match the struct's fields: gitSlot and inputSlot have the same type, so the
    // compiler would not notice them swapped.
    return {failure, titleBlock, group, gitSlot, content, inputSlot};
}
