#include "git/views/GitChangesOverlay.h"

#include "git/GitStore.h"
#include "git/views/GitChangesPanel.h"
#include "shell/ConfigStore.h"
#include "shell/LowPowerMonitor.h"
#include "shell/WindowState.h"
#include "support/Log.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

GitChangesOverlay::GitChangesOverlay(QWidget* content, GitStore* gitStore, WindowState* windowState,
                                     ConfigStore* config)
    : QWidget(content), m_gitStore(gitStore), m_windowState(windowState), m_config(config) {
    Z_TRACE();
    setObjectName(QStringLiteral("gitChangesOverlay"));
    m_transition = new QVariantAnimation(this);
    // A quick settle without overshoot, as a well-damped spring gives.
    m_transition->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_transition, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyProgress(value.toDouble()); });
    connect(m_transition, &QVariantAnimation::finished, this, &GitChangesOverlay::transitionFinished);
    // The power state decides whether a translucent panel stays translucent.
    m_power = new LowPowerMonitor(QDBusConnection::systemBus(), this);
    content->installEventFilter(this);
    setGeometry(content->rect());
    hide();
    if (m_windowState)
        connect(m_windowState, &WindowState::gitChangesPathChanged, this, &GitChangesOverlay::pathDidChange);
    pathDidChange();
}

GitChangesPanel* GitChangesOverlay::panel() const {
    return m_panel;
}

QSize GitChangesOverlay::panelSize(const QSize& content) {
    return {std::max(800, int(content.width() * 0.9)), std::max(500, int(content.height() * 0.9))};
}

void GitChangesOverlay::pathDidChange() {
    Z_TRACE();
    const std::optional<QUrl> path = m_windowState ? m_windowState->gitChangesPath() : std::nullopt;
    if (!path) {
        if (m_panel) {
            // The leaving panel takes no more input; it goes once faded out.
            delete m_leaving;
            m_leaving = m_panel;
            m_panel = nullptr;
            m_leaving->setEnabled(false);
            animateTo(0);
        }
        return;
    }
    if (m_panel && m_panel->projectPath() != *path) {
        // Another folder: a new panel in place of the old, no transition.
        m_panel->hide();
        m_panel->deleteLater();
        m_panel = nullptr;
    }
    if (!m_panel) {
        delete m_leaving;
        m_panel = new GitChangesPanel(*path, m_gitStore, m_windowState, m_config, this);
        GitPanelState& state = m_panel->state();
        state.setLowPowerModeEnabled(m_power->isLowPowerModeEnabled());
        connect(m_power, &LowPowerMonitor::lowPowerModeChanged, &state,
                &GitPanelState::setLowPowerModeEnabled);
        connect(&state, &GitPanelState::backgroundChanged, this, [this] {
            if (m_panel && m_panel->state().usesTranslucentBackground() && m_backdrop.isNull())
                takeBackdrop();
            update();
        });
        // An opaque panel hides what is behind it: no picture to take.
        if (state.usesTranslucentBackground())
            takeBackdrop();
        applyProgress(m_progress);
        m_panel->show();
    }
    raise();
    show();
    animateTo(1);
}

void GitChangesOverlay::animateTo(double target) {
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

void GitChangesOverlay::applyProgress(double progress) {
    m_progress = progress;
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect()))
        effect->setOpacity(progress);
    layoutPanel();
}

void GitChangesOverlay::transitionFinished() {
    if (m_progress <= 0) {
        delete m_leaving;
        hide();
    }
    // The effect renders the whole panel off screen; drop it once still.
    setGraphicsEffect(nullptr);
}

void GitChangesOverlay::takeBackdrop() {
    QWidget* content = parentWidget();
    if (isVisible() || !content || content->size().isEmpty())
        return;
    // Shrinking and enlarging again smoothly is a cheap, wide blur.
    const QImage shot = content->grab().toImage();
    const QSize small = (QSizeF(shot.size()) / 16).toSize().expandedTo({1, 1});
    m_backdrop =
        QPixmap::fromImage(shot.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .scaled(shot.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void GitChangesOverlay::layoutPanel() {
    const QSize size = panelSize(this->size());
    const double scale = startScale + (1 - startScale) * m_progress;
    const QSize scaled(qRound(size.width() * scale), qRound(size.height() * scale));
    // Centred; in a small window it overflows evenly on both sides.
    const QRect frame((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                      scaled.height());
    for (GitChangesPanel* panel : {m_panel.data(), m_leaving.data()})
        if (panel)
            panel->setGeometry(frame);
}

bool GitChangesOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        layoutPanel();
    }
    return QWidget::eventFilter(watched, event);
}

void GitChangesOverlay::mousePressEvent(QMouseEvent* event) {
    // Clicks inside the panel go to the panel; only the backdrop closes it.
    if (event->button() == Qt::LeftButton && m_windowState)
        m_windowState->dismissGitChanges();
    event->accept();
}

void GitChangesOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    GitChangesPanel* shown = m_panel ? m_panel.data() : m_leaving.data();
    if (shown && !m_backdrop.isNull() && shown->state().usesTranslucentBackground()) {
        // Under the panel only: the content around it stays sharp behind the dimming.
        painter.save();
        QPainterPath shape;
        shape.addRoundedRect(QRectF(shown->geometry()), 20, 20);
        painter.setClipPath(shape);
        painter.drawPixmap(rect(), m_backdrop);
        painter.restore();
    }
    painter.fillRect(rect(), QColor(0, 0, 0, 102));
}
