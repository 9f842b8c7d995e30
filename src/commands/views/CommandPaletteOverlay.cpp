#include "commands/views/CommandPaletteOverlay.h"

#include "commands/views/CommandPaletteView.h"
#include "model/ModelContext.h"
#include "shell/WindowState.h"
#include "support/Log.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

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
    : QWidget(content->parentWidget()), m_content(content), m_windowState(windowState),
      m_modelContext(modelContext) {
    Z_TRACE();
    setObjectName(QStringLiteral("commandPaletteOverlay"));
    m_transition = new QVariantAnimation(this);
    // A quick settle without overshoot, as the well-damped spring gives.
    m_transition->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_transition, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyProgress(value.toDouble()); });
    connect(m_transition, &QVariantAnimation::finished, this, &CommandPaletteOverlay::transitionFinished);
    content->installEventFilter(this);
    parentWidget()->installEventFilter(this);
    followContent();
    hide();
    if (m_windowState)
        connect(m_windowState, &WindowState::commandPalettePresentedChanged, this,
                &CommandPaletteOverlay::presentedDidChange);
    presentedDidChange();
}

QRect CommandPaletteOverlay::panelFrame() const {
    const CommandPaletteView* panel = m_panel ? m_panel.data() : m_leaving.data();
    const int height = panel ? panel->sizeHint().height() : 0;
    const QRect content = contentFrame();
    // Centred; in a narrow window it overflows evenly on both sides.
    return {content.left() + (content.width() - CommandPaletteView::panelWidth) / 2,
            content.top() + content.height() / 4, CommandPaletteView::panelWidth, height};
}

QRect CommandPaletteOverlay::contentFrame() const {
    return m_content ? m_content->geometry() : rect();
}

void CommandPaletteOverlay::presentedDidChange() {
    Z_TRACE();
    const bool presented = m_windowState && m_windowState->commandPalettePresented();
    if (!presented) {
        if (m_panel) {
            // The leaving panel takes no more input; it goes once faded out.
            delete m_leaving;
            m_leaving = m_panel;
            m_panel = nullptr;
            m_leaving->setEnabled(false);
            // Focus goes back where it was when the palette opened.
            if (m_focusBefore && m_focusBefore->isVisible())
                m_focusBefore->setFocus(Qt::OtherFocusReason);
            animateTo(0);
        }
        return;
    }
    if (m_panel)
        return;
    delete m_leaving;
    QWidget* focused = QApplication::focusWidget();
    m_focusBefore = focused && focused->window() == window() ? focused : nullptr;
    m_panel = new CommandPaletteView(
        m_windowState, m_modelContext,
        [] {
            if (openSettingsHook())
                openSettingsHook()();
        },
        this);
    applyProgress(m_progress);
    m_panel->show();
    raise();
    show();
    m_panel->searchField().setFocus(Qt::OtherFocusReason);
    animateTo(1);
}

void CommandPaletteOverlay::followContent() {
    // The backdrop spans the whole parent, the window's toolbar strip above
    // the content included, so nothing around the panel takes a click.
    setGeometry(parentWidget()->rect());
    layoutPanel();
}

void CommandPaletteOverlay::animateTo(double target) {
    if (m_progress == target && m_transition->state() != QAbstractAnimation::Running)
        return;
    m_transition->stop();
    if (!graphicsEffect())
        setGraphicsEffect(new QGraphicsOpacityEffect(this));
    // Reversing half-way takes only the remaining share of the time.
    m_transition->setDuration(std::max(1, int(transitionMs * std::abs(target - m_progress))));
    m_transition->setStartValue(m_progress);
    m_transition->setEndValue(target);
    m_transition->start();
}

void CommandPaletteOverlay::applyProgress(double progress) {
    m_progress = progress;
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect()))
        effect->setOpacity(progress);
    layoutPanel();
}

void CommandPaletteOverlay::transitionFinished() {
    if (m_progress <= 0) {
        delete m_leaving;
        hide();
    }
    // The effect renders everything off screen; drop it once still.
    setGraphicsEffect(nullptr);
}

void CommandPaletteOverlay::layoutPanel() {
    const QRect frame = panelFrame();
    // Grows about the centre of the area below the quarter line, as the panel's frame spans it.
    const double scale = startScale + (1 - startScale) * m_progress;
    const QRectF content = contentFrame();
    const QPointF centre(content.center().x(),
                         content.top() + (content.height() / 4.0 + content.height()) / 2.0);
    const QPointF topLeft = centre + (QPointF(frame.topLeft()) - centre) * scale;
    const QRect scaled(topLeft.toPoint(),
                       QSize(qRound(frame.width() * scale), qRound(frame.height() * scale)));
    for (CommandPaletteView* panel : {m_panel.data(), m_leaving.data()})
        if (panel)
            panel->setGeometry(scaled);
}

bool CommandPaletteOverlay::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_content || watched == parentWidget()) &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        followContent();
    return QWidget::eventFilter(watched, event);
}

bool CommandPaletteOverlay::event(QEvent* event) {
    // The panel's height follows its results.
    if (event->type() == QEvent::LayoutRequest)
        layoutPanel();
    return QWidget::event(event);
}

void CommandPaletteOverlay::mousePressEvent(QMouseEvent* event) {
    // Clicks on the panel stay with the panel; only the backdrop closes it.
    if (event->button() == Qt::LeftButton && m_windowState)
        m_windowState->setCommandPalettePresented(false);
    event->accept();
}

void CommandPaletteOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 102));
}
