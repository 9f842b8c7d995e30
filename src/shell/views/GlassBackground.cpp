#include "shell/views/GlassBackground.h"

#include "support/Log.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace GlassBackground {

namespace {

const char* const regularProperty = "zorvanGlassRegular";
const char* const concentricProperty = "zorvanGlassConcentric";

// Qt's raster engine hands a fill of 96 spans or more (a span is about a
// row) to a pool of threads of its own. The first such fill in a process
// starts those threads, some 10 ms, and on a panel this size the hand-off
// costs more than it saves. The glass is filled and edged in bands of rows
// that stay below that; the pixels are those of one fill.
constexpr int straightBandRows = 24; // where the sides are straight: three spans a row
constexpr int cornerBandRows = 8;    // where the corners curve, a few more

void paintGlass(QWidget* widget, const QRect& dirty) {
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = radiusFor(widget);
    const QRect bounds = widget->rect();
    QPainterPath path;
    path.addRoundedRect(QRectF(bounds).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    QColor fill = widget->palette().color(QPalette::Window);
    fill.setAlphaF(widget->property(regularProperty).toBool() ? 0.92f : 0.55f);
    QColor edge = widget->palette().color(QPalette::WindowText);
    edge.setAlphaF(0.12f);
    p.setPen(QPen(edge, 1.0));
    // The bands count device rows.
    const double ratio = std::max(1.0, p.device()->devicePixelRatioF());
    const int straight = std::max(1, int(straightBandRows / ratio));
    const int curved = std::max(1, int(cornerBandRows / ratio));
    // Rows that a corner's curve does not reach.
    const int corner = int(std::ceil(radius)) + 1;
    for (int top = 0; top < bounds.height();) {
        const bool curves = top < corner || top + straight > bounds.height() - corner;
        const int rows = curves ? curved : straight;
        const QRect band = QRect(0, top, bounds.width(), rows) & dirty;
        top += rows;
        if (band.isEmpty())
            continue;
        p.setClipRect(band);
        if (curves) {
            p.fillPath(path, fill);
            p.drawPath(path);
            continue;
        }
        // Between the corners the shape is a rectangle with an edge a pixel
        // wide on each side: drawn so, it need not trace the whole outline.
        QPainterPath inside;
        inside.addRect(QRectF(0.5, band.top(), bounds.width() - 1.0, band.height()));
        p.fillPath(inside, fill);
        p.fillRect(QRectF(0, band.top(), 1, band.height()), edge);
        p.fillRect(QRectF(bounds.width() - 1, band.top(), 1, band.height()), edge);
    }
}

// Paints before the widget's own painting, so its content draws on the glass.
class Painter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            paintGlass(static_cast<QWidget*>(watched), static_cast<QPaintEvent*>(event)->rect());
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
