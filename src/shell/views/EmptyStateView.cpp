#include "shell/views/EmptyStateView.h"

#include "shell/views/SymbolIcon.h"
#include "support/Log.h"

#include <QLabel>

EmptyStateView::EmptyStateView(Style style, const QString& name, QWidget* parent) : QScrollArea(parent) {
    Z_TRACE_D(name);
    setObjectName(name);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    if (style == Style::blank)
        return;
    auto* eyes = new QLabel;
    eyes->setObjectName(name + QStringLiteral(".eyes"));
    eyes->setAlignment(Qt::AlignCenter);
    // Drawn in the dimmed text colour: a resting mark, not a control.
    QColor dim = palette().color(QPalette::WindowText);
    dim.setAlphaF(0.35f);
    eyes->setPixmap(SymbolIcon::pixmap(QStringLiteral("eyes"), QSize(40, 40), dim, devicePixelRatioF()));
    setWidget(eyes);
}

EmptyStateView* EmptyStateView::failure(const QString& name, const QString& text) {
    auto* page = new EmptyStateView(Style::blank, name);
    auto* label = new QLabel(text);
    label->setObjectName(name + QStringLiteral(".failure"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setMargin(20);
    label->setStyleSheet(QStringLiteral("color: #c0392b;"));
    page->setWidget(label);
    return page;
}
