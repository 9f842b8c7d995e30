#include "commands/views/CommandPaletteOverlay.h"

#include "commands/views/CommandPaletteView.h"
#include "model/ModelContext.h"
#include "shell/WindowState.h"
#include "support/Log.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>

namespace {

std::function<void()>& openSettingsHook() {
    static std::function<void()> hook;
    return hook;
}

} // namespace

void CommandPaletteOverlay::setOpenSettings(std::function<void()> open) {
    openSettingsHook() = std::move(open);
}

CommandPaletteOverlay::CommandPaletteOverlay(QWidget* content, WindowState* windowState,
                                             ModelContext* modelContext)
    : PanelOverlay(content->parentWidget(), content->parentWidget(), startScale), m_content(content),
      m_windowState(windowState), m_modelContext(modelContext) {
    Z_TRACE();
    setObjectName(QStringLiteral("commandPaletteOverlay"));
    // The backdrop spans the whole parent, the toolbar strip above the
    // content included, so nothing around the panel takes a click; the panel
    // stands on the content, so it follows the content's frame too.
    content->installEventFilter(this);
    if (m_windowState) {
        connect(m_windowState, &WindowState::commandPalettePresentedChanged, this,
                &CommandPaletteOverlay::presentedDidChange);
        connect(this, &PanelOverlay::backdropClicked, m_windowState,
                [this] { m_windowState->setCommandPalettePresented(false); });
    }
    presentedDidChange();
}

QRect CommandPaletteOverlay::frameFor(const QWidget* panel) const {
    const int height = panel ? panel->sizeHint().height() : 0;
    const QRect content = contentFrame();
    // Centred; in a narrow window it overflows evenly on both sides.
    return {content.left() + (content.width() - CommandPaletteView::panelWidth) / 2,
            content.top() + content.height() / 4, CommandPaletteView::panelWidth, height};
}

QPointF CommandPaletteOverlay::growthCentre(const QRect&) const {
    // The centre of the area below the quarter line, which the panel's frame spans.
    const QRectF content = contentFrame();
    return {content.center().x(), content.top() + (content.height() / 4.0 + content.height()) / 2.0};
}

QRect CommandPaletteOverlay::contentFrame() const {
    return m_content ? m_content->geometry() : rect();
}

bool CommandPaletteOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_content && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        layoutPanels();
    return PanelOverlay::eventFilter(watched, event);
}

void CommandPaletteOverlay::presentedDidChange() {
    Z_TRACE();
    const bool presented = m_windowState && m_windowState->commandPalettePresented();
    if (!presented) {
        if (shownPanel()) {
            dismiss();
            // Focus goes back where it was when the palette opened.
            if (m_focusBefore && m_focusBefore->isVisible())
                m_focusBefore->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    if (shownPanel())
        return;
    QWidget* focused = QApplication::focusWidget();
    m_focusBefore = focused && focused->window() == window() ? focused : nullptr;
    auto* panel = new CommandPaletteView(
        m_windowState, m_modelContext,
        [] {
            if (openSettingsHook())
                openSettingsHook()();
        },
        this);
    present(panel);
    panel->searchField().setFocus(Qt::OtherFocusReason);
}
