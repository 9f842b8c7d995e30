// The appearance options' titles, the background rule and the moving
// indicators' clock.

#include "shell/ActiveIndicatorClock.h"
#include "shell/SettingsAppearance.h"

#include <gtest/gtest.h>

namespace {

using Background = SettingsAppearanceWindowTranslucentBackground;
using Style = SettingsAppearanceSidebarActiveStyle;

// Joining the titles into one string checks wording, order and number together, so adding,
// dropping or moving a case in either list fails here until the expected text follows.
TEST(AppearanceTest, TitlesInListingOrder) {
    QStringList backgrounds, styles;
    for (auto value : SettingsAppearance::allBackgrounds)
        backgrounds << SettingsAppearance::title(value);
    for (auto value : SettingsAppearance::allActiveStyles)
        styles << SettingsAppearance::title(value);
    EXPECT_EQ(backgrounds.join(QLatin1Char(',')),
              QStringLiteral("Ultra Thin,Thin,Regular,Thick,Ultra Thick"));
    EXPECT_EQ(styles.join(QLatin1Char(',')),
              QStringLiteral("None,Spinner,Angular Shimmer,Linear Sweep,Pulse Border,Background Pulse"));
}

TEST(AppearanceTest, WindowMaterialRule) {
    struct Case {
        bool use, disableInLowPower, lowPower;
        std::optional<Background> expected;
    };
    // A material comes back only when translucency is in use and the low-power rule does not
    // suppress it. Suppression takes both flags: {true, true, true} gives nullopt, while either
    // flag alone still gives thick.
    const Case cases[] = {
        {true, false, false, Background::thick}, {true, false, true, Background::thick},
        {true, true, false, Background::thick},  {true, true, true, std::nullopt},
        {false, false, false, std::nullopt},     {false, true, false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            SettingsAppearance::windowMaterial(c.use, Background::thick, c.disableInLowPower, c.lowPower),
            c.expected)
            << c.use << c.disableInLowPower << c.lowPower;
}

TEST(ActiveIndicatorClockTest, PhasesComeFromTheClock) {
    using namespace ActiveIndicatorClock;
    EXPECT_DOUBLE_EQ(referenceSeconds(QDateTime(QDate(2001, 1, 1), QTime(0, 0, 10), Qt::UTC)), 10.0);
    EXPECT_DOUBLE_EQ(angularPhase(0.0), 0.0);
    // One turn takes 2.5 seconds, so 1.25 / 2.5 gives 0.5.
    EXPECT_DOUBLE_EQ(angularPhase(1.25), 0.5);
    // A thousand whole turns drop out, leaving 0.625 / 2.5 = 0.25. Large clock values must not
    // disturb the phase.
    EXPECT_DOUBLE_EQ(angularPhase(2.5 * 1000 + 0.625), 0.25);
    // A plain fmod keeps the sign of its argument and would give a negative phase here.
    EXPECT_GE(angularPhase(-1.0), 0.0); // before the reference date too

    // The band goes out in one period and back in the next, cut at the edges.
    auto start = linearSweep(0.0);
    EXPECT_DOUBLE_EQ(start.centre, 0.0);
    EXPECT_DOUBLE_EQ(start.leading, 0.0);
    EXPECT_DOUBLE_EQ(start.trailing, 0.25);
    // Half of the 1.8 second period puts the centre at 0.5, with the edges 0.25 to each side.
    auto middle = linearSweep(0.9);
    EXPECT_DOUBLE_EQ(middle.centre, 0.5);
    EXPECT_DOUBLE_EQ(middle.leading, 0.25);
    EXPECT_DOUBLE_EQ(middle.trailing, 0.75);
    auto end = linearSweep(1.8);
    EXPECT_DOUBLE_EQ(end.centre, 1.0);
    // The centre plus 0.25 would be 1.25, so the trailing edge is cut to 1.0.
    EXPECT_DOUBLE_EQ(end.trailing, 1.0);
    // 2.7 is one period of 1.8 plus half of the next. The tolerance absorbs floating-point
    // rounding.
    EXPECT_NEAR(linearSweep(2.7).centre, 0.5, 1e-9); // on its way back
    EXPECT_LT(linearSweep(0.1).centre, 0.1 / 1.8);   // eased at the start
}

} // namespace
