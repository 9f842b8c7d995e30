#include "conversation/views/FailureRow.h"

#include "conversation/views/SymbolLabel.h"
#include "model/ConversationItem.h"
#include "shell/views/Legible.h"
#include "shell/views/Typography.h"
#include "support/Log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

FailureRow::FailureRow(ModelContext& context, PersistentIdentifier item, QWidget* parent)
    : TranscriptRow(context, std::move(item), parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("transcript.failure"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 4, 0, 4);
    m_panel = new QWidget(this);
    auto* layout = new QHBoxLayout(m_panel);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    auto* icon = new SymbolLabel(m_panel);
    icon->setObjectName(QStringLiteral("failure.symbol"));
    icon->setSymbol(QStringLiteral("exclamationmark.triangle.fill"));
    m_text = new QLabel(m_panel);
    m_text->setObjectName(QStringLiteral("failure.text"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPalette red = m_panel->palette();
    // Legible on the panel's faint red tint over the window (paintEvent).
    QColor under = red.color(QPalette::Window);
    under = QColor::fromRgbF(under.redF() * 0.92f + 0.08f, under.greenF() * 0.92f, under.blueF() * 0.92f);
    red.setColor(QPalette::WindowText, Legible::errorText(under));
    red.setColor(QPalette::PlaceholderText, Legible::errorText(under));
    m_panel->setPalette(red);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1);
    outer->addWidget(m_panel);
}

void FailureRow::refresh() {
    Z_TRACE();
    if (auto* found = item())
        m_text->setText(found->text());
}

void FailureRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(m_panel->geometry()), 8, 8);
    QColor fill(Qt::red);
    fill.setAlphaF(0.08f);
    p.fillPath(path, fill);
}
