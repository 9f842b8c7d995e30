/*
 * An overlay widget shows while its row is active, repaints on a timer and fades in and out.
 * Activation and style changes both end in restyle(), which alone decides whether the widget is
 * visible and the frame timer runs. Each tick leads to paintEvent(), which gathers the fade
 * opacity, the clock and the time since activation and hands them to the static paint(). That
 * function reads no widget state, so its result depends on its arguments alone.
 */
#include "shell/views/ActiveIndicator.h"

#include "shell/ActiveIndicatorClock.h"
#include "shell/ConfigStore.h"
#include "support/Log.h"

#include <QConicalGradient>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace {
using Style = SettingsAppearanceSidebarActiveStyle;

// Low to high and back, eased at each end, one way taking `period` seconds.
double pulse(double seconds, double period, double low, double high) {
    // The remainder runs from 0 to 2 and is folded back at 1, then smoothed by x²(3 - 2x). With
    // period 1.0, low 0.2 and high 0.9, this gives 0.2 at 0 s, 0.55 at 0.5 s, 0.9 at 1 s and 0.55
    // again at 1.5 s, so a full cycle lasts two periods.
    double x = std::fmod(seconds, 2 * period) / period;
    if (x > 1)
        x = 2 - x;
    return low + (high - low) * x * x * (3 - 2 * x);
}

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}
} // namespace

// The parent is the row's parent, not the row: a child would be clipped to the row and lose the
// bleed. `row` must not be null, and `config` is held by reference, so it must outlive the widget.
ActiveIndicator::ActiveIndicator(ConfigStore& config, QWidget* row, qreal cornerRadius, QMargins bleed)
    : QWidget(row->parentWidget()), m_config(config), m_row(row), m_cornerRadius(cornerRadius),
      m_bleed(bleed) {
    Z_TRACE();
    setObjectName(QStringLiteral("activeIndicator"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    m_frames = new QTimer(this);
    m_frames->setInterval(16);
    connect(m_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_fade.setDuration(250);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_fadeValue = value.toReal();
        update();
    });
    // A finished fade-out leaves the animation stopped, so this restyle() hides the widget and
    // stops the frames.
    connect(&m_fade, &QVariantAnimation::finished, this, [this] {
        if (!m_active)
            restyle();
    });
    connect(&config, &ConfigStore::sidebarActiveStyleChanged, this, &ActiveIndicator::restyle);
    row->installEventFilter(this);
    place();
    restyle();
}

SettingsAppearanceSidebarActiveStyle ActiveIndicator::style() const {
    return m_config.sidebarActiveStyle();
}

bool ActiveIndicator::draws() const {
    Style s = style();
    return m_active && s != Style::none && s != Style::spinner;
}

void ActiveIndicator::setActive(bool active) {
    Z_TRACE();
    if (active == m_active)
        return;
    m_active = active;
    if (active)
        m_shownFor.start();
    // Starting from the current value avoids a jump when the state flips mid-fade: deactivated at
    // 0.4, it fades from 0.4 to 0. The fade must be running before restyle() is called, or the
    // widget would be hidden at once.
    m_fade.stop();
    m_fade.setStartValue(m_fadeValue);
    m_fade.setEndValue(active ? 1.0 : 0.0);
    m_fade.start();
    restyle();
}

void ActiveIndicator::restyle() {
    Z_TRACE();
    bool fadingOut = !m_active && m_fade.state() == QAbstractAnimation::Running;
    Style s = style();
    bool visible = (m_active || fadingOut) && s != Style::none && s != Style::spinner;
    setVisible(visible);
    if (visible) {
        // The row is a sibling, so stacking order decides which is on top.
        raise();
        m_frames->start();
    } else {
        m_frames->stop();
    }
    update();
}

void ActiveIndicator::place() {
    // Both geometries are in the shared parent's coordinates. A row at (10, 20) sized 100 by 30
    // with a bleed of 2 gives (8, 18) sized 104 by 34.
    if (m_row)
        setGeometry(m_row->geometry().marginsAdded(m_bleed));
}

bool ActiveIndicator::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_row && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        place();
    return QWidget::eventFilter(watched, event);
}

void ActiveIndicator::paintEvent(QPaintEvent*) {
    Style s = style();
    if (s == Style::none || s == Style::spinner)
        return;
    QPainter painter(this);
    painter.setOpacity(m_fadeValue);
    double shown = m_shownFor.isValid() ? m_shownFor.elapsed() / 1000.0 : 0.0;
    paint(painter, rect(), s, m_cornerRadius, palette().color(QPalette::Highlight),
          ActiveIndicatorClock::referenceSeconds(QDateTime::currentDateTimeUtc()), shown);
}

void ActiveIndicator::paint(QPainter& painter, const QRectF& bounds, Style s, qreal cornerRadius,
                            const QColor& accent, double now, double shown) {
    if (s == Style::none || s == Style::spinner)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    auto stroke = [&](const QBrush& brush, qreal width) {
        // Stroked inside the bounds, so the outer edge lies on the shape's edge.
        QRectF inner = bounds.adjusted(width / 2, width / 2, -width / 2, -width / 2);
        painter.setPen(QPen(brush, width));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(inner, cornerRadius, cornerRadius);
    };

    switch (s) {
    case Style::angularShimmer: {
        // A growing phase turns the bright part clockwise: at 0 it lies on the left, at 0.25 at
        // the top. Both ends are transparent, so no seam shows.
        double phase = ActiveIndicatorClock::angularPhase(now);
        // Qt's angles run anticlockwise; the bright part lies opposite the start.
        QConicalGradient gradient(bounds.center(), -phase * 360.0);
        gradient.setColorAt(0, withAlpha(accent, 0));
        gradient.setColorAt(0.5, withAlpha(accent, 0.8));
        gradient.setColorAt(1, withAlpha(accent, 0));
        stroke(gradient, 1);
        break;
    }
    case Style::linearSweep: {
        auto stops = ActiveIndicatorClock::linearSweep(now);
        QLinearGradient gradient(bounds.topLeft(), bounds.topRight());
        gradient.setColorAt(0, withAlpha(accent, 0));
        gradient.setColorAt(stops.leading, withAlpha(accent, 0));
        gradient.setColorAt(stops.centre, withAlpha(accent, 0.9));
        gradient.setColorAt(stops.trailing, withAlpha(accent, 0));
        gradient.setColorAt(1, withAlpha(accent, 0));
        stroke(gradient, 1.2);
        break;
    }
    case Style::pulseBorder:
        stroke(withAlpha(accent, pulse(shown, 1.0, 0.2, 0.9)), 1);
        break;
    case Style::backgroundPulse:
        painter.setPen(Qt::NoPen);
        // The alpha stays at or below 0.18 because this fill lies over the row's content.
        painter.setBrush(withAlpha(accent, pulse(shown, 1.2, 0.04, 0.18)));
        painter.drawRoundedRect(bounds, cornerRadius, cornerRadius);
        break;
    case Style::none:
    case Style::spinner:
        break;
    }
    painter.restore();
}
