/*
 * Builds the bubble that shows a user's prompt and decides how much of it is visible. The
 * constructor only lays out the widgets; text and time arrive with refresh(), which reads the
 * item, keeps its whole text in m_text and hands it to the prose for a bounded display. Whatever
 * can alter the text's height or the expanded state ends in updateCollapse(), which sets the line
 * limit and the two buttons together. Repeat and copy work from m_text, so neither collapsing nor
 * the display bound shortens what they pass on.
 */
#include "conversation/views/UserMessageRow.h"

#include "conversation/views/NotShownLabel.h"
#include "conversation/views/ProseView.h"
#include "conversation/views/SymbolLabel.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "shell/views/GlassBackground.h"
#include "shell/views/RelativeDateLabel.h"
#include "shell/views/Typography.h"
#include "support/DateText.h"
#include "support/Log.h"
#include "support/NotificationHub.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

UserMessageRow::UserMessageRow(ModelContext& context, PersistentIdentifier item, QWidget* parent)
    : TranscriptRow(context, std::move(item), parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("transcript.userMessage"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(100, 10, 0, 10); // the bubble keeps 100 points from the leading edge
    outer->addStretch(0);
    auto* bubble = new QWidget(this);
    bubble->setObjectName(QStringLiteral("userMessage.bubble"));
    GlassBackground::glassRectBackground(bubble, true, true, false);
    QSizePolicy bubblePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    bubblePolicy.setHeightForWidth(true);
    bubble->setSizePolicy(bubblePolicy);
    // The bubble has the only non-zero stretch, so it takes the width left by the margins: in a
    // row 800 wide it gets 700, and its text 670 after 15 at each side.
    outer->addWidget(bubble, 1);

    auto* stack = new QVBoxLayout(bubble);
    stack->setContentsMargins(15, 10, 15, 10);
    stack->setSpacing(8);
    m_prose = new ProseView(bubble);
    m_prose->setObjectName(QStringLiteral("userMessage.text"));
    m_prose->setFont(Typography::sized(m_prose->font(), pointSize));
    stack->addWidget(m_prose);
    m_notShown = NotShownLabel::make(bubble, QStringLiteral("userMessage.notShown"));
    m_notShown->hide();
    stack->addWidget(m_notShown);
    m_showMore = NotShownLabel::makeSmallButton(bubble, QStringLiteral("userMessage.showMore"),
                                                QStringLiteral("Show more"));
    stack->addWidget(m_showMore, 0, Qt::AlignRight);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    actions->addStretch(1);
    m_showLess = NotShownLabel::makeSmallButton(bubble, QStringLiteral("userMessage.showLess"),
                                                QStringLiteral("Show less"));
    actions->addWidget(m_showLess);
    actions->addSpacing(8);
    auto* repeat = NotShownLabel::makeSmallButton(
        bubble, QStringLiteral("userMessage.repeat"), SymbolLabel::glyph(QStringLiteral("repeat")),
        QStringLiteral("Load this message into the input to edit and resend"));
    auto* copy = NotShownLabel::makeCopyButton(bubble, QStringLiteral("userMessage.copy"),
                                               QStringLiteral("Copy message"));
    m_time = new RelativeDateLabel(bubble);
    m_time->setObjectName(QStringLiteral("userMessage.time"));
    m_time->setFont(Typography::sized(m_time->font(), Typography::footnote));
    m_time->setForegroundRole(QPalette::PlaceholderText);
    actions->addWidget(repeat);
    actions->addWidget(copy);
    actions->addWidget(m_time);
    stack->addLayout(actions);

    connect(m_showMore, &QPushButton::clicked, this, [this] { setExpanded(true); });
    connect(m_showLess, &QPushButton::clicked, this, [this] { setExpanded(false); });
    connect(repeat, &QPushButton::clicked, this, &UserMessageRow::repeat);
    connect(copy, &QPushButton::clicked, this, &UserMessageRow::copy);
    // Overflow depends on how the text wraps, so the buttons are decided again when the prose
    // reports a new full height.
    connect(m_prose, &ProseView::fullHeightChanged, this, &UserMessageRow::updateCollapse);
    updateCollapse();
}

void UserMessageRow::refresh() {
    Z_TRACE();
    // When there is no item, the row keeps its last text, time and buttons.
    auto* message = item();
    if (!message)
        return;
    // Copy and repeat take the whole prompt; the bubble shows what the
    // display budget lays out of it, and says how much more there is.
    m_text = message->text();
    // Without a conversation the identifier from an earlier refresh stays in place.
    if (auto* conversation = message->conversation())
        m_conversation = conversation->id();
    NotShownLabel::showBounded(m_text, m_prose, m_shown, m_notShown);
    const QDateTime created = message->createdAt().toLocalTime();
    m_time->setDate(created);
    m_time->setToolTip(DateText::format(created, DateText::Style::full, DateText::Style::medium));
    updateCollapse();
}

// The flag is set first because updateCollapse() reads it. refresh() leaves it alone, so an
// expanded prompt stays expanded when its item changes.
void UserMessageRow::setExpanded(bool expanded) {
    Z_TRACE();
    m_expanded = expanded;
    updateCollapse();
}

void UserMessageRow::updateCollapse() {
    // Before layout the prose may have no usable width, so 400 stands in for the measurement.
    const int width = m_prose->width() > 1 ? m_prose->width() : 400;
    // Exactly 20 lines still fit: at a line height of 18 the limit is 360, and only a taller text
    // overflows.
    const bool overflows = m_prose->fullHeightForWidth(width) > collapsedLineLimit * m_prose->lineHeight();
    m_prose->setMaximumLines(m_expanded ? 0 : collapsedLineLimit);
    m_showMore->setVisible(!m_expanded && overflows);
    // This follows the flag alone, so an expanded prompt can be collapsed even if it now fits the
    // limit.
    m_showLess->setVisible(m_expanded);
}

void UserMessageRow::repeat() {
    Z_TRACE();
    Q_EMIT NotificationHub::instance().repeatUserMessage(m_conversation, m_text);
}

void UserMessageRow::copy() {
    Z_TRACE();
    NotShownLabel::copyWhole(m_text);
}
