/*
 * Builds the row as a checkable button with labels laid out inside it, so clicks, keys and the
 * checked state are handled by QAbstractButton. A toggle redraws the mark, and so does a palette
 * change, because the mark is a pixmap with its colour already painted in. The title and subtitle
 * live in their labels and are read back from there. The labels paint themselves; the row's own
 * painting adds just the focus frame.
 */
#include "settings/views/AgentUsageWorkspaceRow.h"

#include "settings/views/SettingsRow.h"
#include "shell/views/SymbolIcon.h"
#include "support/Log.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

namespace {
constexpr int markSide = 16;
}

AgentUsageWorkspaceRow::AgentUsageWorkspaceRow(const QString& title, const QString& subtitle, QWidget* parent)
    : QAbstractButton(parent) {
    Z_TRACE();
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent does not draw this text, the title label shows it; it serves as the button's name
    // for assistive technology.
    setText(title);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 6, 4, 6);
    layout->setSpacing(8);
    m_mark = new QLabel(this);
    m_mark->setObjectName(QStringLiteral("workspaceMark"));
    m_mark->setFixedSize(markSide, markSide);
    layout->addWidget(m_mark, 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("workspaceTitle"));
    text->addWidget(m_title);
    // Without a subtitle m_subtitle stays null, and subtitle() and the loop below test for that.
    if (!subtitle.isEmpty()) {
        m_subtitle = new QLabel(subtitle, this);
        m_subtitle->setObjectName(QStringLiteral("workspaceSubtitle"));
        QFont caption = m_subtitle->font();
        caption.setPixelSize(10);
        m_subtitle->setFont(caption);
        SettingsRow::makeSecondary(m_subtitle);
        text->addWidget(m_subtitle);
    }
    layout->addLayout(text);
    layout->addStretch();
    // Presses over the labels go straight to the row, so its whole area toggles.
    for (QLabel* label : {m_mark, m_title, m_subtitle})
        if (label)
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &QAbstractButton::toggled, this, [this] { drawMark(); });
    // No toggled signal has come yet, so the first mark is drawn directly.
    drawMark();
}

QString AgentUsageWorkspaceRow::title() const {
    return m_title->text();
}

std::optional<QString> AgentUsageWorkspaceRow::subtitle() const {
    return m_subtitle ? std::optional<QString>(m_subtitle->text()) : std::nullopt;
}

QSize AgentUsageWorkspaceRow::sizeHint() const {
    return layout()->sizeHint();
}

void AgentUsageWorkspaceRow::paintEvent(QPaintEvent*) {
    if (!hasFocus())
        return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

void AgentUsageWorkspaceRow::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        drawMark();
}

void AgentUsageWorkspaceRow::drawMark() {
    const bool selected = isChecked();
    const QColor color =
        selected ? palette().color(QPalette::Highlight) : SettingsRow::secondaryColor(palette());
    if (selected) {
        m_mark->setPixmap(SymbolIcon::pixmap(QStringLiteral("checkmark.circle.fill"),
                                             QSize(markSide, markSide), color, devicePixelRatioF()));
        return;
    }
    // The plain circle has no bundled symbol: a ring drawn in its place.
    const qreal ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels but drawn in logical ones: at a ratio of 2 it holds 32
    // by 32 pixels and still measures 16 by 16.
    QPixmap ring(QSize(markSide, markSide) * ratio);
    ring.setDevicePixelRatio(ratio);
    ring.fill(Qt::transparent);
    QPainter painter(&ring);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.5));
    // The circle runs from 1 to 15, and half of the 1.5 pen reaches 0.75 beyond it, so the ring
    // spans 0.25 to 15.75 and is not clipped at 16.
    painter.drawEllipse(QRectF(1, 1, markSide - 2, markSide - 2));
    painter.end();
    m_mark->setPixmap(ring);
}
