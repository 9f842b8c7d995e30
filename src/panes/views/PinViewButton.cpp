/*
 * Sets up an icon-only tool button whose click runs pin(), which hands the shared store and the
 * current spec to PinnedViewPin::start().
 */
#include "panes/views/PinViewButton.h"

#include "panes/PinnedViewPin.h"
#include "shell/views/SymbolIcon.h"
#include "support/Log.h"

PinViewButton::PinViewButton(std::shared_ptr<Persistence> container, PinnedItemSpec spec, QWidget* parent)
    : QToolButton(parent), m_container(std::move(container)), m_spec(std::move(spec)) {
    setObjectName(QStringLiteral("pane.pin"));
    setIcon(SymbolIcon::icon(QStringLiteral("pin")));
    setText(QStringLiteral("Pin"));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setToolTip(QStringLiteral("Pin this view to the sidebar"));
    setAccessibleName(QStringLiteral("Pin"));
    setAutoRaise(true);
    // clicked carries a checked flag; pin() takes no argument, so Qt drops it.
    connect(this, &QToolButton::clicked, this, &PinViewButton::pin);
}

void PinViewButton::pin() {
    Z_TRACE();
    PinnedViewPin::start(m_container, m_spec);
}
