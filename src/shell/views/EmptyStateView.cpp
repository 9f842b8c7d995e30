/*
 * Builds a frameless scroll area around at most one widget: a dimmed symbol, or, on a page that
 * starts out blank, the sentence about a failed store read.
 */
#include "shell/views/EmptyStateView.h"

#include "shell/StoreGuard.h"

#include "shell/views/ErrorCaption.h"
#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"
#include "support/Log.h"

#include <QLabel>

EmptyStateView::EmptyStateView(Style style, const QString& name, QWidget* parent) : QScrollArea(parent) {
    Z_TRACE_D(name);
    setObjectName(name);
    // The child is stretched to the viewport, so its own centre alignment centres it in the whole
    // page.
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

EmptyStateView* EmptyStateView::failure(const QString& name, const Persistence* store) {
    // Made without a parent: the caller has to place the page or delete it.
    auto* page = new EmptyStateView(Style::blank, name);
    // The lists' sentence, so a damaged store reads the same wherever it shows.
    auto* text = new ErrorCaption;
    text->setObjectName(name + QStringLiteral(".failure"));
    text->setError(StoreGuard::unreadableStore(store));
    // These calls come after the caption's constructor and replace what it set: selection by mouse
    // alone, and the caption size.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setAlignment(Qt::AlignCenter);
    text->setMargin(20);
    Typography::apply(text, Typography::body);
    page->setWidget(text);
    return page;
}
