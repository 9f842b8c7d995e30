#include "panes/views/PinViewButton.h"

#include "model/PinnedItemModelActor.h"
#include "shell/views/SymbolIcon.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <exception>

namespace {

QCoro::Task<> storePin(std::shared_ptr<Persistence> container, PinnedItemSpec spec) {
    try {
        PinnedItemModelActor pins(container);
        auto pinning = pins.pin(std::move(spec));
        co_await std::move(pinning);
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("pin failed: ") + ErrorText::describe(error));
    }
}

} // namespace

PinViewButton::PinViewButton(std::shared_ptr<Persistence> container, PinnedItemSpec spec, QWidget* parent)
    : QToolButton(parent), m_container(std::move(container)), m_spec(std::move(spec)) {
    setObjectName(QStringLiteral("pane.pin"));
    setIcon(SymbolIcon::icon(QStringLiteral("pin")));
    setText(QStringLiteral("Pin"));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setToolTip(QStringLiteral("Pin this view to the sidebar"));
    setAccessibleName(QStringLiteral("Pin"));
    setAutoRaise(true);
    connect(this, &QToolButton::clicked, this, &PinViewButton::pin);
}

void PinViewButton::pin() {
    Z_TRACE();
    auto task = storePin(m_container, m_spec); // belongs to no view; it logs what it catches
    Q_UNUSED(task);
}
