#include "shell/views/FocusIndicator.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <cmath>

namespace {

// Whether the focus of a window came by the keyboard last; a window that is
// activated again shows the ring as it was left.
constexpr char keyboardFocusProperty[] = "focusRingByKeyboard";

// The ring: a child of the focused control laid over all of it, so it draws
// above what the control draws itself, and never takes a click.
class Ring : public QWidget {
public:
    Ring() {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    QWidget* target() const { return m_target; }

    void attach(QWidget* target) {
        if (m_target == target && isVisible())
            return;
        detach();
        m_target = target;
        setParent(target);
        setGeometry(target->rect());
        target->installEventFilter(this);
        raise();
        show();
    }

    void detach() {
        if (m_target)
            m_target->removeEventFilter(this);
        m_target = nullptr;
        hide();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_target) {
            if (event->type() == QEvent::Resize)
                setGeometry(m_target->rect());
            else if (event->type() == QEvent::ChildAdded)
                raise(); // a child made later would cover the ring
        }
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        if (!m_target)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // On an accent fill the ring runs inside it, with the fill around it:
        // at the very edge, light on a light window, it would read as none.
        const bool onAccent = m_target->property(FocusIndicator::onAccentProperty).toBool();
        const qreal inset = FocusIndicator::lineWidth / 2 + (onAccent ? 2 : 0);
        const QRectF edge = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        const QVariant wanted = m_target->property(FocusIndicator::radiusProperty);
        qreal radius = wanted.isValid() ? wanted.toReal() : FocusIndicator::defaultRadius;
        const qreal capsule = edge.height() / 2;
        radius = radius < 0 ? capsule : std::min(radius, capsule);
        painter.setPen(QPen(FocusIndicator::color(m_target), FocusIndicator::lineWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(edge, radius, radius);
    }

private:
    QPointer<QWidget> m_target;
};

// Watches focus changes application-wide: only focus events are looked at.
class Tracker : public QObject {
public:
    using QObject::QObject;

    QWidget* ringed() const { return m_ring && m_ring->isVisible() ? m_ring->target() : nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type != QEvent::FocusIn && type != QEvent::FocusOut) || !watched->isWidgetType() ||
            watched == m_ring)
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (type == QEvent::FocusOut) {
            if (m_ring && m_ring->target() == widget)
                m_ring->detach();
            return false;
        }
        QWidget* window = widget->window();
        bool byKeyboard = false;
        switch (static_cast<QFocusEvent*>(event)->reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            byKeyboard = true;
            break;
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
        case Qt::MenuBarFocusReason:
            // Back from another window, a popup or the menu bar: as it was.
            byKeyboard = window->property(keyboardFocusProperty).toBool();
            break;
        default:
            break;
        }
        if (window->property(keyboardFocusProperty).toBool() != byKeyboard)
            window->setProperty(keyboardFocusProperty, byKeyboard);
        if (byKeyboard && widget != window) {
            if (!m_ring)
                m_ring = new Ring;
            m_ring->attach(widget);
        } else if (m_ring) {
            m_ring->detach();
        }
        return false;
    }

private:
    QPointer<Ring> m_ring;
};

QPointer<Tracker>& tracker() {
    static QPointer<Tracker> installed;
    return installed;
}

qreal luminance(const QColor& color) {
    const auto channel = [](qreal value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

bool isTextField(const QWidget* widget) {
    return qobject_cast<const QAbstractScrollArea*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget);
}

} // namespace

namespace FocusIndicator {

void install() {
    if (tracker() || !qApp)
        return;
    tracker() = new Tracker(qApp);
    qApp->installEventFilter(tracker());
}

QWidget* ringedWidget() {
    return tracker() ? tracker()->ringed() : nullptr;
}

QColor background(const QWidget* widget) {
    const QPalette& palette = widget->palette();
    if (widget->property(onAccentProperty).toBool())
        return palette.color(QPalette::Highlight);
    return palette.color(isTextField(widget) ? QPalette::Base : QPalette::Window);
}

QColor color(const QWidget* widget) {
    const QPalette& palette = widget->palette();
    const QColor under = background(widget);
    const bool onAccent = widget->property(onAccentProperty).toBool();
    const QList<QColor> candidates = {
        onAccent ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Highlight),
        palette.color(isTextField(widget) ? QPalette::Text : QPalette::WindowText),
    };
    for (const QColor& candidate : candidates) {
        if (contrast(candidate, under) >= 3)
            return candidate;
    }
    // Neither stands out: black or white, whichever does more.
    return contrast(Qt::black, under) >= contrast(Qt::white, under) ? QColor(Qt::black) : QColor(Qt::white);
}

qreal contrast(const QColor& first, const QColor& second) {
    const qreal a = luminance(first);
    const qreal b = luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

} // namespace FocusIndicator
