#include "shell/views/GlassBackground.h"

#include "support/Log.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace GlassBackground {

namespace {

const char* const regularProperty = "zorvanGlassRegular";
const char* const concentricProperty = "zorvanGlassConcentric";

// Paints before the widget's own painting, so its content draws on the glass.
class Painter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* widget = static_cast<QWidget*>(watched);
            QPainter p(widget);
            p.setRenderHint(QPainter::Antialiasing);
            const double radius = radiusFor(widget);
            QPainterPath path;
            path.addRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
            QColor fill = widget->palette().color(QPalette::Window);
            fill.setAlphaF(widget->property(regularProperty).toBool() ? 0.92f : 0.55f);
            QColor edge = widget->palette().color(QPalette::WindowText);
            edge.setAlphaF(0.12f);
            p.fillPath(path, fill);
            p.setPen(QPen(edge, 1.0));
            p.drawPath(path);
        }
        return false;
    }
};

} // namespace

double radiusFor(const QWidget* widget) {
    if (!widget->property(concentricProperty).toBool())
        return cornerRadius;
    // Concentric: the container's radius less the inset, never below the minimum.
    const QWidget* container = widget->parentWidget();
    double containerRadius = container ? container->property("zorvanCornerRadius").toDouble() : 0.0;
    const double inset = container ? double(widget->geometry().left()) : 0.0;
    return qMax(concentricMinimumRadius, containerRadius - inset);
}

void glassRectBackground(QWidget* widget, bool isRegular, bool isEnabled, bool isConcentric) {
    Z_TRACE_FREE();
    widget->setProperty(regularProperty, isRegular);
    widget->setProperty(concentricProperty, isConcentric);
    widget->setAttribute(Qt::WA_TranslucentBackground, false);
    widget->setAutoFillBackground(false);
    if (!isEnabled)
        return;
    if (!widget->findChild<Painter*>(QString(), Qt::FindDirectChildrenOnly))
        widget->installEventFilter(new Painter(widget));
}

} // namespace GlassBackground
