// The palette list's scroll bar is drawn in bands: every pixel is the one the
// application's style paints in a single call, in every state.

#include "commands/views/BandedScrollBarStyle.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <gtest/gtest.h>

namespace {

// Renders one scroll bar state into an image through a given style. The test walks a table of
// states, puts a real QScrollBar and a matching QStyleOptionSlider into each, and paints the pair
// twice, with the application's style and with BandedScrollBarStyle. The two images must be equal,
// first as set up and then disabled.
QImage paint(const QStyle& style, const QStyleOptionSlider& option, const QWidget& bar, qreal ratio) {
    // The image is sized in device pixels while the style draws in logical ones: 14x360 at ratio
    // 1.5 becomes 21x540.
    QImage image(option.rect.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // An opaque colour under the painting makes gaps and overlaps show: a strip left out keeps
    // this colour, and a translucent pixel blended twice comes out different from one blended
    // once.
    image.fill(QColor(200, 120, 40));
    QPainter painter(&image);
    style.drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, &bar);
    return image;
}

TEST(BandedScrollBarStyle, PaintsWhatTheApplicationStylePaints) {
    QScrollBar bar(Qt::Vertical);
    QPalette dark = bar.palette();
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Button, QPalette::Base})
        dark.setColor(role, QColor(40, 40, 44));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    const struct {
        Qt::Orientation orientation;
        QSize size;
        int maximum;
        int value;
        QStyle::SubControls active;
        QStyle::State state;
        bool darkPalette;
        qreal ratio;
    } cases[] = {
        {Qt::Vertical, {14, 360}, 7000, 0, QStyle::SC_None, {}, false, 1},
        {Qt::Vertical, {14, 360}, 7000, 3500, QStyle::SC_ScrollBarSlider, QStyle::State_MouseOver, false, 1},
        {Qt::Vertical, {14, 360}, 7000, 7000, QStyle::SC_ScrollBarSlider, QStyle::State_Sunken, false, 1},
        {Qt::Vertical, {14, 360}, 400, 123, QStyle::SC_ScrollBarAddLine, QStyle::State_Sunken, true, 1},
        // A slider taller than a band, hovered and pressed.
        {Qt::Vertical, {14, 360}, 200, 100, QStyle::SC_ScrollBarSlider, QStyle::State_MouseOver, false, 1},
        {Qt::Vertical, {14, 360}, 200, 200, QStyle::SC_ScrollBarSlider, QStyle::State_Sunken, true, 2},
        {Qt::Vertical, {14, 97}, 100, 50, QStyle::SC_ScrollBarSubPage, {}, false, 1},
        {Qt::Vertical, {14, 33}, 100, 50, QStyle::SC_None, {}, false, 1},
        {Qt::Vertical, {14, 1000}, 0, 0, QStyle::SC_None, {}, false, 1},
        {Qt::Vertical, {16, 361}, 5000, 2500, QStyle::SC_None, {}, true, 2},
        {Qt::Vertical, {14, 360}, 7000, 20, QStyle::SC_None, QStyle::State_None, false, 1.5},
        {Qt::Horizontal,
         {360, 14},
         7000,
         2000,
         QStyle::SC_ScrollBarSlider,
         QStyle::State_MouseOver,
         false,
         1},
    };
    for (const auto& c : cases) {
        bar.setOrientation(c.orientation);
        bar.resize(c.size);
        // The range goes before the value because setValue clamps to the current range: after the
        // row with maximum 0, a value of 2500 set first would end up as 0.
        bar.setRange(0, c.maximum);
        // With this page step the maximum sets the slider's share of the groove: 200 gives
        // 360/560, about 64%, and 7000 gives 360/7360, about 5%, before any minimum length of the
        // style.
        bar.setPageStep(360);
        bar.setValue(c.value);
        bar.setPalette(c.darkPalette ? dark : QApplication::palette());
        QStyleOptionSlider option;
        // Copies rect, palette and enabled state from the bar, so it has to follow the setup
        // above.
        option.initFrom(&bar);
        option.subControls = QStyle::SC_All;
        option.orientation = c.orientation;
        option.minimum = 0;
        option.maximum = c.maximum;
        option.sliderPosition = option.sliderValue = c.value;
        option.pageStep = 360;
        option.singleStep = 20;
        option.activeSubControls = c.active;
        option.state |= c.state;
        if (c.orientation == Qt::Horizontal)
            option.state |= QStyle::State_Horizontal;
        const QImage whole = paint(*QApplication::style(), option, bar, c.ratio);
        const QImage banded = paint(*BandedScrollBarStyle::instance(), option, bar, c.ratio);
        EXPECT_TRUE(banded == whole) << c.size.width() << "x" << c.size.height() << " value " << c.value
                                     << " ratio " << c.ratio;
        // Disabled, as a list that cannot scroll shows it.
        option.state &= ~QStyle::State_Enabled;
        EXPECT_TRUE(paint(*BandedScrollBarStyle::instance(), option, bar, c.ratio) ==
                    paint(*QApplication::style(), option, bar, c.ratio))
            << c.size.width() << "x" << c.size.height() << " disabled";
    }
}

} // namespace
