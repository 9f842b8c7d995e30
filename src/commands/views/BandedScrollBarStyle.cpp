/*
 * Wraps the application's style and steps in only for vertical scroll bars. drawComplexControl
 * asks paintInBands for an opaque image of the bar and copies it to the painter in strips; a null
 * image means the bar is drawn directly by the application's style instead. The remaining
 * overrides pass their arguments on unchanged, so metrics, hit testing and sub-control geometry
 * come from the same style that does the drawing.
 */
#include "commands/views/BandedScrollBarStyle.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionSlider>

#include <algorithm>

namespace {

// Device rows of a band: a fill takes a span a row, the edges over it a few
// more, so a band stays well below the threads' 96.
constexpr int bandRows = 32;

} // namespace

// The application owns the object as its parent. The QPointer turns null when that parent deletes
// it, so a later call makes a new one and does not return a dangling pointer.
BandedScrollBarStyle* BandedScrollBarStyle::instance() {
    static QPointer<BandedScrollBarStyle> style;
    if (!style) {
        style = new BandedScrollBarStyle;
        style->setParent(qApp);
    }
    return style;
}

// Asked for on each call, because QApplication::setStyle can destroy the style it replaces and a
// kept pointer would dangle. This object must therefore be set on widgets and not on the
// application: base() would then return the object itself and each forwarded call would recurse
// without end.
QStyle* BandedScrollBarStyle::base() {
    return QApplication::style();
}

namespace {

// Paints the bar into an image of its device pixels, band by band; null
// when the painter's state or transform would not give the same pixels
// through an image, or the bar is not opaque (it would show what lies under
// it).
QImage paintInBands(const QStyle& style, const QStyleOptionSlider& bar, const QPainter& target,
                    const QWidget* widget, QRect* deviceRect) {
    // Translation and scaling are the transforms accepted here. A clip, an opacity or another
    // composition mode lives in the target painter and would not be applied while painting into
    // the image.
    const QTransform device = target.deviceTransform();
    if (device.type() > QTransform::TxScale || target.hasClipping() || target.opacity() != 1.0 ||
        target.compositionMode() != QPainter::CompositionMode_SourceOver)
        return {};
    const QRectF mapped = device.mapRect(QRectF(bar.rect));
    *deviceRect = mapped.toRect();
    // The bar must cover whole device pixels: 14 units at scale 1.25 are 17.5 pixels and are
    // refused, at scale 2 they are 28 and pass. A bar of 32 rows or fewer would be a single band,
    // so it gains nothing from the image.
    if (QRectF(*deviceRect) != mapped || deviceRect->height() <= bandRows)
        return {};
    QImage image(deviceRect->size(), QImage::Format_ARGB32_Premultiplied);
    // Pixels the style leaves unpainted keep alpha 0, which the opacity check below relies on.
    image.fill(Qt::transparent);
    // A bar 100 rows high gives bands starting at 0, 32, 64 and 96, the last one 4 rows high.
    for (int top = 0; top < image.height(); top += bandRows) {
        // A view of the band's rows: the band is the whole device painted on.
        QImage band(image.bits() + qsizetype(top) * image.bytesPerLine(), image.width(),
                    std::min(bandRows, image.height() - top), image.bytesPerLine(), image.format());
        QPainter painter(&band);
        // A new painter starts with default hints; the target's are copied so that edges are
        // smoothed the same way.
        painter.setRenderHints(target.renderHints());
        // The left factor applies first: logical to device coordinates, then device to band
        // coordinates. With the bar at device row 200 and the band at 64, device row 264 becomes
        // row 0 of the band.
        painter.setTransform(device *
                             QTransform::fromTranslate(-deviceRect->left(), -deviceRect->top() - top));
        // The style draws the whole bar each time, with the option unchanged, and the edges of the
        // band's image cut off the rest.
        style.drawComplexControl(QStyle::CC_ScrollBar, &bar, &painter, widget);
    }
    // A single pixel that is not fully opaque rejects the image. Nothing has reached the target
    // painter by then, so the caller can still draw the bar directly.
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(row[x]) != 255)
                return {};
    }
    return image;
}

} // namespace

void BandedScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                              QPainter* painter, const QWidget* widget) const {
    // Null when the option is not a slider's, in which case the call is forwarded as it came.
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    QRect deviceRect;
    const QImage image = control == CC_ScrollBar && bar && bar->orientation == Qt::Vertical
                             ? paintInBands(*base(), *bar, *painter, widget, &deviceRect)
                             : QImage();
    // Covers both the controls that are never banded and the bars paintInBands turned down.
    if (image.isNull()) {
        base()->drawComplexControl(control, option, painter, widget);
        return;
    }
    // Shown band by band too: one image of it all would be one large fill.
    const QTransform toLogical = painter->deviceTransform().inverted();
    for (int top = 0; top < image.height(); top += bandRows) {
        const QRect band(0, top, image.width(), std::min(bandRows, image.height() - top));
        // The painter expects its target in logical coordinates, while the bands are counted in
        // device pixels. At scale 2 a band of 32 rows maps to 16 logical units, which the painter
        // scales back to 32 rows, so pixels are copied one to one.
        painter->drawImage(toLogical.mapRect(QRectF(band.translated(deviceRect.topLeft()))), image, band);
    }
}

// From here down the calls are forwarded. An override left out would not reach the application's
// style: QStyle's own version would answer, where it has one.
void BandedScrollBarStyle::polish(QWidget* widget) {
    base()->polish(widget);
}
void BandedScrollBarStyle::unpolish(QWidget* widget) {
    base()->unpolish(widget);
}
void BandedScrollBarStyle::polish(QApplication* application) {
    base()->polish(application);
}
void BandedScrollBarStyle::unpolish(QApplication* application) {
    base()->unpolish(application);
}
// The palette is passed by reference, so the application's style changes the caller's object in
// place.
void BandedScrollBarStyle::polish(QPalette& palette) {
    base()->polish(palette);
}
QRect BandedScrollBarStyle::itemTextRect(const QFontMetrics& metrics, const QRect& rect, int flags,
                                         bool enabled, const QString& text) const {
    return base()->itemTextRect(metrics, rect, flags, enabled, text);
}
QRect BandedScrollBarStyle::itemPixmapRect(const QRect& rect, int flags, const QPixmap& pixmap) const {
    return base()->itemPixmapRect(rect, flags, pixmap);
}
void BandedScrollBarStyle::drawItemText(QPainter* painter, const QRect& rect, int flags,
                                        const QPalette& palette, bool enabled, const QString& text,
                                        QPalette::ColorRole textRole) const {
    base()->drawItemText(painter, rect, flags, palette, enabled, text, textRole);
}
void BandedScrollBarStyle::drawItemPixmap(QPainter* painter, const QRect& rect, int alignment,
                                          const QPixmap& pixmap) const {
    base()->drawItemPixmap(painter, rect, alignment, pixmap);
}
QPalette BandedScrollBarStyle::standardPalette() const {
    return base()->standardPalette();
}
void BandedScrollBarStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                         QPainter* painter, const QWidget* widget) const {
    base()->drawPrimitive(element, option, painter, widget);
}
// Parts that the application's style draws while painting a control do not come back through this
// class, since this object is not installed as its proxy.
void BandedScrollBarStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                       const QWidget* widget) const {
    base()->drawControl(element, option, painter, widget);
}
QRect BandedScrollBarStyle::subElementRect(SubElement element, const QStyleOption* option,
                                           const QWidget* widget) const {
    return base()->subElementRect(element, option, widget);
}
// Has to come from the style that paints the bar, so that a press on the slider or groove is
// matched to what is seen there.
QStyle::SubControl BandedScrollBarStyle::hitTestComplexControl(ComplexControl control,
                                                               const QStyleOptionComplex* option,
                                                               const QPoint& position,
                                                               const QWidget* widget) const {
    return base()->hitTestComplexControl(control, option, position, widget);
}
QRect BandedScrollBarStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                           SubControl subControl, const QWidget* widget) const {
    return base()->subControlRect(control, option, subControl, widget);
}
// Sizes such as the bar's thickness are read here, so the widget gets the same room as under the
// application's style.
int BandedScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                      const QWidget* widget) const {
    return base()->pixelMetric(metric, option, widget);
}
QSize BandedScrollBarStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                             const QSize& contentsSize, const QWidget* widget) const {
    return base()->sizeFromContents(type, option, contentsSize, widget);
}
// `returnData` is handed on as well, because some hints deliver their answer through it in
// addition to the returned number.
int BandedScrollBarStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                    QStyleHintReturn* returnData) const {
    return base()->styleHint(hint, option, widget, returnData);
}
QPixmap BandedScrollBarStyle::standardPixmap(StandardPixmap pixmap, const QStyleOption* option,
                                             const QWidget* widget) const {
    return base()->standardPixmap(pixmap, option, widget);
}
QIcon BandedScrollBarStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                         const QWidget* widget) const {
    return base()->standardIcon(icon, option, widget);
}
QPixmap BandedScrollBarStyle::generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap,
                                                  const QStyleOption* option) const {
    return base()->generatedIconPixmap(mode, pixmap, option);
}
int BandedScrollBarStyle::layoutSpacing(QSizePolicy::ControlType first, QSizePolicy::ControlType second,
                                        Qt::Orientation orientation, const QStyleOption* option,
                                        const QWidget* widget) const {
    return base()->layoutSpacing(first, second, orientation, option, widget);
}
