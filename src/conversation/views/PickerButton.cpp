#include "conversation/views/PickerButton.h"

#include "conversation/InputBarState.h"
#include "conversation/views/InputBarPickerSheet.h"
#include "shell/StoreGuard.h"
#include "shell/views/Typography.h"
#include "support/Log.h"

#include <QShortcut>

PickerButton::PickerButton(InputBarState& state, const QKeySequence& shortcut, const QString& toolTip,
                           QWidget* parent)
    : QToolButton(parent), m_state(state) {
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    setIconSize(QSize(14, 14));
    setFont(Typography::sized(font(), Typography::body));
    setToolTip(toolTip);
    setStyleSheet(QStringLiteral("QToolButton { padding: 4px 10px; border-radius: 12px; }"));
    // The button's own shortcut would need focus in its window; a window
    // shortcut works from the editor too, and follows the button's enabled state.
    auto* key = new QShortcut(shortcut, this);
    key->setContext(Qt::WindowShortcut);
    connect(key, &QShortcut::activated, this, [this] {
        if (isEnabled() && isVisible())
            present();
    });
    connect(this, &QToolButton::clicked, this, &PickerButton::present);
    connect(&m_state, &InputBarState::changed, this,
            [this] { guarded("showing a picker's choice", [this] { refresh(); }); });
}

void PickerButton::present() {
    Z_TRACE();
    if (m_sheet)
        return;
    guarded("listing a picker's rows", [this] { m_sheet = makeSheet(); });
    if (!m_sheet)
        return;
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->open();
}

void PickerButton::guarded(const char* what, const std::function<void()>& body) {
    if (const auto failure = StoreGuard::attempt(what, body))
        m_state.reportStoreFailure(*failure);
}

std::function<void(QString)> PickerButton::applier() {
    return [self = QPointer<PickerButton>(this)](const QString& id) {
        if (self)
            self->guarded("choosing in a picker", [&] { self->select(id); });
    };
}
