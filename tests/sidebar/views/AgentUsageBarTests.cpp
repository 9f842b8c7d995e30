/*
 * Draws usage bars into images and reads single pixels to check their tint, height, filled share
 * and movement. render() sets the width, mostly to 100 so that an x position reads as a
 * percentage, and hueAt() sorts the pixel there into a coarse hue, which keeps the tests free of
 * exact colours. Positions are image pixels, so they match the widget's at a device pixel ratio of
 * 1.
 */
#include "sidebar/views/AgentUsageBar.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace {

enum class Hue { none, green, orange, red };

Hue hueAt(const QImage& image, int x, int y) {
    const QColor color = image.pixelColor(x, y);
    // Pale and grey pixels, such as the unfilled track, count as no hue; this also catches greys,
    // for which Qt gives the hue -1.
    if (color.hsvSaturationF() < 0.3f)
        return Hue::none;
    const float hue = color.hsvHueF() * 360;
    // Red lies around 0 on the hue circle, so it takes both ends of the range.
    if (hue < 20 || hue > 340)
        return Hue::red;
    if (hue < 60)
        return Hue::orange;
    if (hue > 90 && hue < 170)
        return Hue::green;
    return Hue::none;
}

QImage render(AgentUsageBar& bar, int width) {
    bar.resize(width, bar.height());
    return bar.grab().toImage();
}

} // namespace

TEST(AgentUsageBar, TintByFullness) {
    struct Case {
        double fraction;
        Hue hue;
    };
    // Each limit belongs to the stronger tint: 0.74 is green but 0.75 orange, 0.89 orange but 0.9
    // red.
    for (const Case& c : {Case{0.74, Hue::green}, Case{0.75, Hue::orange}, Case{0.89, Hue::orange},
                          Case{0.9, Hue::red}, Case{1.0, Hue::red}}) {
        AgentUsageBar bar(c.fraction);
        const QImage image = render(bar, 100);
        EXPECT_EQ(hueAt(image, 30, 3), c.hue) << c.fraction;
    }
}

TEST(AgentUsageBar, HeightsAndTheSessionFillOnTop) {
    AgentUsageBar single(0.5);
    EXPECT_EQ(single.height(), 6);
    AgentUsageBar both(1.0, 0.1);
    EXPECT_EQ(both.height(), 8);
    const QImage image = render(both, 100);
    // Top half: the green session fill, a tenth of the width.
    EXPECT_EQ(hueAt(image, 6, 1), Hue::green);
    // The session's share is 0.1, so x = 50 lies past its fill, and the headline fill must not
    // show through.
    EXPECT_EQ(hueAt(image, 50, 1), Hue::none);
    // Bottom half: the red headline fill, the whole width.
    EXPECT_EQ(hueAt(image, 50, 6), Hue::red);
    // A session meter coming later makes the bar taller.
    single.setFractions(0.5, 0.2);
    EXPECT_EQ(single.height(), 8);
}

TEST(AgentUsageBar, EmptyFullAndResized) {
    AgentUsageBar empty(0);
    QImage image = render(empty, 100);
    for (int x : {2, 50, 97})
        EXPECT_EQ(hueAt(image, x, 3), Hue::none) << x;

    AgentUsageBar full(1);
    image = render(full, 100);
    for (int x : {4, 50, 95})
        EXPECT_EQ(hueAt(image, x, 3), Hue::red) << x;

    AgentUsageBar half(0.5);
    image = render(half, 100);
    EXPECT_EQ(hueAt(image, 45, 3), Hue::green);
    EXPECT_EQ(hueAt(image, 55, 3), Hue::none);
    image = render(half, 300);
    EXPECT_EQ(hueAt(image, 145, 3), Hue::green);
    EXPECT_EQ(hueAt(image, 155, 3), Hue::none);
}

TEST(AgentUsageBar, ANewShareSlidesIn) {
    AgentUsageBar bar(0);
    bar.resize(100, bar.height());
    bar.setFractions(0.5, std::nullopt);
    // Grabbed right after the change, the bar must still be near its old share of 0.
    EXPECT_EQ(hueAt(bar.grab().toImage(), 45, 3), Hue::none);
    // It fills towards its share and never past it.
    QImage image;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            image = bar.grab().toImage();
            return hueAt(image, 47, 3) == Hue::green;
        },
        20000));
    EXPECT_EQ(hueAt(image, 55, 3), Hue::none);
}
