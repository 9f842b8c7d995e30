/*
 * Lays out one transcript row in which an icon and a dim caption sit between two thin lines that
 * share the spare width equally. The constructor only creates the widgets and leaves the caption
 * empty; refresh() fills it from the row's item.
 */
#include "conversation/views/CompactionRow.h"

#include "conversation/views/SymbolLabel.h"
#include "model/ConversationItem.h"
#include "shell/views/Typography.h"
#include "support/Log.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

CompactionRow::CompactionRow(ModelContext& context, PersistentIdentifier item, QWidget* parent)
    : TranscriptRow(context, std::move(item), parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("transcript.compaction"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(8);
    auto rule = [this] {
        auto* line = new QFrame(this);
        line->setObjectName(QStringLiteral("compaction.rule"));
        line->setFixedHeight(1);
        line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // A plain frame paints no background of its own, so the line shows only because it fills
        // itself with its Window colour, set below to the placeholder text colour at 30 % opacity.
        line->setAutoFillBackground(true);
        QPalette palette = line->palette();
        QColor color = palette.color(QPalette::PlaceholderText);
        color.setAlphaF(0.3f);
        palette.setColor(QPalette::Window, color);
        line->setPalette(palette);
        return line;
    };
    auto* icon = new SymbolLabel(this);
    icon->setSymbol(QStringLiteral("arrow.down.right.and.arrow.up.left"));
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("compaction.text"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(Typography::sized(m_text->font(), Typography::caption));
    m_text->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(rule(), 1);
    layout->addWidget(icon);
    layout->addWidget(m_text);
    layout->addWidget(rule(), 1);
}

void CompactionRow::refresh() {
    Z_TRACE();
    // When the item is not found, the caption keeps the text it had.
    if (auto* found = item())
        m_text->setText(found->text());
}
