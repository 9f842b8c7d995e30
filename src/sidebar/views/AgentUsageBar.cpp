/*
 * Paints a capsule-shaped usage meter of one or two bands and slides each band to its new share.
 * setFractions() takes the shares now on show as the starting point, stores the new targets and
 * restarts the animation; each tick blends the two and asks for a repaint, and paintEvent() draws
 * the blended widths. The constructor sets shown and target shares alike, so the first paint needs
 * no animation.
 */
#include "sidebar/views/AgentUsageBar.h"

#include "support/Log.h"
#include "usage/AgentUsageFormatting.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {
constexpr int singleHeight = 6;
constexpr int doubleHeight = 8;
constexpr double fillOpacity = 0.7;
} // namespace

AgentUsageBar::AgentUsageBar(double headlineFraction, std::optional<double> sessionFraction, QWidget* parent)
    : QWidget(parent), m_headline(headlineFraction), m_session(sessionFraction),
      m_shownHeadline(headlineFraction), m_shownSession(sessionFraction.value_or(0)) {
    Z_TRACE();
    setObjectName(QStringLiteral("agentUsageBar"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    updateHeight();
    m_animation.setDuration(500);
    m_animation.setEasingCurve(QEasingCurve::OutCubic); // a critically damped feel: no overshoot
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    // t runs from 0 to 1 along the easing curve: on the way from 0.2 to 0.6, t = 0.5 shows 0.4.
    // The starting shares are kept apart from the shown ones because each tick overwrites the
    // latter.
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double t = value.toDouble();
        m_shownHeadline = m_fromHeadline + (m_headline - m_fromHeadline) * t;
        m_shownSession = m_fromSession + (m_session.value_or(0) - m_fromSession) * t;
        update();
    });
}

void AgentUsageBar::setFractions(double headlineFraction, std::optional<double> sessionFraction) {
    Z_TRACE();
    if (headlineFraction == m_headline && sessionFraction == m_session)
        return;
    // A session meter that was absent grows from empty, not from whatever share an earlier one
    // left in m_shownSession.
    const bool sessionAppears = sessionFraction && !m_session;
    m_fromHeadline = m_shownHeadline;
    m_fromSession = sessionAppears ? 0.0 : m_shownSession;
    m_headline = headlineFraction;
    m_session = sessionFraction;
    updateHeight();
    // start() does nothing while the animation runs, so it has to be stopped first. A slide
    // interrupted at 0.4 goes on from 0.4 without a jump.
    m_animation.stop();
    m_animation.start();
}

QColor AgentUsageBar::color(double fraction) {
    switch (AgentUsageFormatting::tint(fraction)) {
    case AgentUsageFormatting::Tint::green:
        return QColor(52, 199, 89);
    case AgentUsageFormatting::Tint::orange:
        return QColor(255, 149, 0);
    case AgentUsageFormatting::Tint::red:
        return QColor(255, 59, 48);
    }
    return QColor(52, 199, 89);
}

QSize AgentUsageBar::sizeHint() const {
    return {120, m_session ? doubleHeight : singleHeight};
}

QSize AgentUsageBar::minimumSizeHint() const {
    return {0, m_session ? doubleHeight : singleHeight};
}

void AgentUsageBar::updateHeight() {
    setFixedHeight(m_session ? doubleHeight : singleHeight);
}

void AgentUsageBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    p.setClipPath(capsule);
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.08f);
    p.fillRect(bounds, track);

    // The width follows the shown share and is clamped here, since callers' values are stored as
    // given: 0.25 of a band 120 wide fills 30. The colour follows the target, so it switches at
    // once while the width still slides.
    auto fill = [&](double shown, double target, const QRectF& band) {
        const double width = std::clamp(shown, 0.0, 1.0) * band.width();
        if (width <= 0)
            return;
        QColor color = AgentUsageBar::color(target);
        color.setAlphaF(float(fillOpacity));
        p.fillRect(QRectF(band.left(), band.top(), width, band.height()), color);
    };
    if (m_session) {
        const double half = bounds.height() / 2;
        fill(m_shownSession, *m_session, QRectF(bounds.left(), bounds.top(), bounds.width(), half));
        fill(m_shownHeadline, m_headline, QRectF(bounds.left(), bounds.top() + half, bounds.width(), half));
    } else {
        fill(m_shownHeadline, m_headline, bounds);
    }
}
