#include "shell/views/PanelOverlay.h"

#include "shell/views/GlassBackground.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace {
// How much of the window colour lies over the blurred content in a
// translucent window: enough that no shape behind reads as text.
constexpr double translucentCardOpacity = 0.9;
} // namespace

PanelOverlay::PanelOverlay(QWidget* covered, QWidget* parent, double startScale)
    : QWidget(parent), m_covered(covered), m_startScale(startScale) {
    m_transition = new QVariantAnimation(this);
    // A quick settle without overshoot, as a well-damped spring gives.
    m_transition->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_transition, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyProgress(value.toDouble()); });
    connect(m_transition, &QVariantAnimation::finished, this, &PanelOverlay::transitionFinished);
    covered->installEventFilter(this);
    followCovered();
    hide();
}

void PanelOverlay::present(QWidget* panel) {
    if (panel != m_panel) {
        QWidget* previous = m_panel;
        m_panel = panel;
        if (previous) {
            // Another panel in place of the shown one, no transition.
            previous->hide();
            previous->deleteLater();
        } else {
            delete m_leaving;
            if (translucent())
                takeBackdrop();
        }
        applyProgress(m_progress);
        panel->show();
    }
    raise();
    show();
    animateTo(1);
}

void PanelOverlay::dismiss() {
    if (!m_panel)
        return;
    delete m_leaving;
    m_leaving = m_panel;
    m_panel = nullptr;
    m_leaving->setEnabled(false);
    animateTo(0);
}

QPointF PanelOverlay::growthCentre(const QRect& frame) const {
    return QRectF(frame).center();
}

void PanelOverlay::followCovered() {
    if (!m_covered)
        return;
    setGeometry(m_covered == parentWidget() ? m_covered->rect() : m_covered->geometry());
    layoutPanels();
}

void PanelOverlay::animateTo(double target) {
    if (m_progress == target && m_transition->state() != QAbstractAnimation::Running)
        return;
    m_transition->stop();
    if (!graphicsEffect())
        setGraphicsEffect(new QGraphicsOpacityEffect(this));
    m_transition->setDuration(std::max(1, int(transitionMs * std::abs(target - m_progress))));
    m_transition->setStartValue(m_progress);
    m_transition->setEndValue(target);
    m_transition->start();
}

void PanelOverlay::applyProgress(double progress) {
    m_progress = progress;
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect()))
        effect->setOpacity(progress);
    layoutPanels();
}

void PanelOverlay::transitionFinished() {
    if (m_progress <= 0) {
        delete m_leaving;
        m_backdrop = QPixmap();
        hide();
    }
    // The effect renders everything off screen; drop it once still.
    setGraphicsEffect(nullptr);
}

void PanelOverlay::takeBackdrop() {
    // Taken while this overlay is hidden, so it is no part of the picture.
    if (isVisible() || !m_covered || m_covered->size().isEmpty())
        return;
    // Shrinking and enlarging again smoothly is a cheap, wide blur.
    const QImage shot = m_covered->grab().toImage();
    const QSize small = (QSizeF(shot.size()) / 16).toSize().expandedTo({1, 1});
    m_backdrop =
        QPixmap::fromImage(shot.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .scaled(shot.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void PanelOverlay::layoutPanels() {
    const double scale = m_startScale + (1 - m_startScale) * m_progress;
    for (QWidget* panel : {m_panel.data(), m_leaving.data()}) {
        if (!panel)
            continue;
        const QRect frame = frameFor(panel);
        const QPointF centre = growthCentre(frame);
        const QPointF topLeft = centre + (QPointF(frame.topLeft()) - centre) * scale;
        panel->setGeometry(
            QRect(topLeft.toPoint(), QSize(qRound(frame.width() * scale), qRound(frame.height() * scale))));
    }
    update();
}

bool PanelOverlay::event(QEvent* event) {
    // A panel whose size follows its content asks for a new layout.
    if (event->type() == QEvent::LayoutRequest)
        layoutPanels();
    return QWidget::event(event);
}

bool PanelOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_covered && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        followCovered();
    return QWidget::eventFilter(watched, event);
}

void PanelOverlay::mousePressEvent(QMouseEvent* event) {
    // Clicks on a panel stay with the panel, also where it lets them pass;
    // only the backdrop closes it.
    const bool onPanel = m_panel && m_panel->geometry().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton && !onPanel)
        Q_EMIT backdropClicked();
    event->accept();
}

void PanelOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 102));
    painter.setRenderHint(QPainter::Antialiasing);
    QColor card = palette().color(QPalette::Window);
    for (QWidget* panel : {m_panel.data(), m_leaving.data()}) {
        if (!panel || panel->isHidden())
            continue;
        QPainterPath shape;
        shape.addRoundedRect(QRectF(panel->geometry()), GlassBackground::cornerRadius,
                             GlassBackground::cornerRadius);
        if (translucent() && !m_backdrop.isNull()) {
            painter.save();
            painter.setClipPath(shape);
            painter.drawPixmap(rect(), m_backdrop);
            painter.restore();
            card.setAlphaF(translucentCardOpacity);
        } else {
            card.setAlphaF(1.0);
        }
        painter.fillPath(shape, card);
    }
}
