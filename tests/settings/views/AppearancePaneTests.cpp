/*
 * Drives the appearance settings pane through its real widgets, found by object name, and checks
 * that the controls, the config store and the stored settings agree. The fixture holds one
 * ConfigStore and builds the pane at the first lookup, so a test can write values first and see
 * what the pane makes of them. The slider test needs no pane and checks the mapping from a
 * position to a material. The preview test builds a picker of its own over a clock variable, so
 * that seconds pass by assignment.
 */
#include "../../shell/SettingsFixture.h"

#include "settings/views/SettingsAppearanceSidebarActivePicker.h"
#include "settings/views/SettingsAppearanceView.h"
#include "settings/views/SettingsAppearanceWindowBackgroundSlider.h"
#include "settings/views/SettingsSection.h"
#include "shell/ConfigStore.h"
#include "shell/views/ActiveIndicator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <cmath>

namespace {

using Material = SettingsAppearanceWindowTranslucentBackground;
using Style = SettingsAppearanceSidebarActiveStyle;

class AppearancePaneTest : public SettingsFixture {
protected:
    // Null when no child of the pane has both this name and type T, hence the ASSERTs before the
    // pointers are used. The first call also builds the pane.
    template <typename T> T* find(const char* name) { return pane().findChild<T*>(QLatin1String(name)); }
    // Built on first use and not in SetUp, so that what a test writes before its first find() is
    // in place when the pane is made. It is shown because the tests read isVisible(), which is
    // false for a child of a hidden window.
    SettingsAppearanceView& pane() {
        if (!m_pane) {
            m_pane = std::make_unique<SettingsAppearanceView>(config);
            m_pane->resize(600, 500);
            m_pane->show();
        }
        return *m_pane;
    }

    // Declared before m_pane and so destroyed after it, because the pane is built on this store.
    ConfigStore config;

private:
    std::unique_ptr<SettingsAppearanceView> m_pane;
};

// Each section of the pane shows rows under its header: "Windows" and
// "Sidebar", and no "Conversation" header over nothing.
TEST_F(AppearancePaneTest, EverySectionHeaderHasRows) {
    QStringList headers;
    for (auto* section : pane().findChildren<SettingsSection*>()) {
        // Hidden sections and those without header text are passed over, so the list compared at
        // the end holds only the headers a user sees.
        if (!section->isVisible() || section->headerLabel()->text().isEmpty())
            continue;
        headers << section->headerLabel()->text();
        auto* box = section->findChild<QFrame*>(QStringLiteral("settingsSection.box"));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible()) << headers.back().toStdString();
        // A visible box could still be an empty frame, so it must hold at least one widget.
        EXPECT_FALSE(box->findChildren<QWidget*>().isEmpty()) << headers.back().toStdString();
    }
    EXPECT_EQ(headers, (QStringList{QStringLiteral("Windows"), QStringLiteral("Sidebar")}));
}

TEST_F(AppearancePaneTest, TurningTranslucencyOffHidesItsRowsAndKeepsTheirValues) {
    config.setDisableTranslucencyInLowPowerMode(true);
    config.setTranslucentWindowBackground(Material::thick);
    auto* translucent = find<QCheckBox>("appearance.translucent");
    auto* lowPower = find<QCheckBox>("appearance.lowPower");
    auto* slider = find<QSlider>("appearance.material.slider");
    ASSERT_TRUE(translucent && lowPower && slider);
    EXPECT_TRUE(translucent->isChecked());
    EXPECT_EQ(lowPower->text(), QStringLiteral("Disable translucency in power saver mode"));
    EXPECT_TRUE(lowPower->isVisible());
    EXPECT_TRUE(slider->isVisible());

    // Off hides the dependent rows, but the store has to keep their values: the second click
    // expects the checked box and "Thick" back.
    translucent->click();
    EXPECT_FALSE(config.useTranslucentWindow());
    EXPECT_EQ(stored("settingsAppearanceUseTranslucentWindow").toString(), QStringLiteral("false"));
    EXPECT_FALSE(lowPower->isVisible());
    EXPECT_FALSE(slider->isVisible());
    EXPECT_TRUE(config.disableTranslucencyInLowPowerMode());
    EXPECT_EQ(config.translucentWindowBackground(), Material::thick);

    translucent->click();
    EXPECT_TRUE(lowPower->isVisible() && lowPower->isChecked());
    EXPECT_TRUE(slider->isVisible());
    // The slider counts the materials from 0: thick is at 3, and position 1, set below, is stored
    // as "thin".
    EXPECT_EQ(slider->value(), 3);
    EXPECT_EQ(find<QLabel>("appearance.material.value")->text(), QStringLiteral("Thick"));

    // The controls write through, and follow writes made elsewhere.
    lowPower->click();
    EXPECT_FALSE(config.disableTranslucencyInLowPowerMode());
    slider->setValue(1);
    EXPECT_EQ(stored("settingsAppearanceTranslucentWindowBackground").toString(), QStringLiteral("thin"));
    config.setUseTranslucentWindow(false);
    EXPECT_FALSE(translucent->isChecked());
    EXPECT_FALSE(slider->isVisible());
}

TEST_F(AppearancePaneTest, UnknownStoredValuesShowAsTheDefaults) {
    // Neither text names a known choice. The material falls back to position 0, the style to
    // Angular Shimmer, which is the third entry of the list and not the first.
    storeRaw("settingsAppearanceTranslucentWindowBackground", QStringLiteral("frosted"));
    storeRaw("settingsAppearanceSidebarActiveStyle", QStringLiteral("AngularShimmer2"));
    EXPECT_EQ(find<QSlider>("appearance.material.slider")->value(), 0);
    EXPECT_EQ(find<QLabel>("appearance.material.value")->text(), QStringLiteral("Ultra Thin"));
    auto* picker = find<QComboBox>("appearance.activeStyle");
    EXPECT_EQ(picker->currentText(), QStringLiteral("Angular Shimmer"));
    QStringList titles;
    for (int i = 0; i < picker->count(); ++i)
        titles << picker->itemText(i);
    // The order matters beyond the display, as the preview test picks by index: 0 is None, 3 is
    // Linear Sweep, 4 is Pulse Border.
    EXPECT_EQ(titles, (QStringList{"None", "Spinner", "Angular Shimmer", "Linear Sweep", "Pulse Border",
                                   "Background Pulse"}));
}

TEST(AppearanceSliderTest, APositionSelectsTheNearestMaterialHeldToTheEnds) {
    // The nearest whole position wins, so 2.4 gives 2, regular, while 2.5 goes up to 3, thick.
    // Below 0 and above 4 the end is taken: -1 counts as 0 and 7 as 4. NaN compares false with
    // every number and so can slip through a plain range check; it has to give ultraThin.
    const std::pair<double, Material> cases[] = {
        {-1, Material::ultraThin},          {0, Material::ultraThin},
        {2.4, Material::regular},           {2.5, Material::thick},
        {4, Material::ultraThick},          {7, Material::ultraThick},
        {std::nan(""), Material::ultraThin}};
    for (const auto& [position, material] : cases)
        EXPECT_EQ(SettingsAppearanceWindowBackgroundSlider::material(position), material) << position;
}

TEST_F(AppearancePaneTest, EachChoiceRestartsTheThreeSecondPreview) {
    ASSERT_TRUE(find<SettingsAppearanceSidebarActivePicker>("appearance.sidebar"));
    // The pane's picker, on a clock of the test's.
    qint64 now = 0;
    // The lambda holds `now` by reference, so an assignment to it moves the picker's clock. The
    // QTimer still runs on real time, which is why the test starts it by hand further down.
    SettingsAppearanceSidebarActivePicker section(config, [&now] { return now; });
    section.show();
    auto* picker = section.findChild<QComboBox*>(QStringLiteral("appearance.activeStyle"));
    auto* indicator = section.findChild<ActiveIndicator*>(QStringLiteral("appearance.activeStyle.preview"));
    auto* timer = section.findChild<QTimer*>(QStringLiteral("appearance.activeStyle.previewTimer"));
    ASSERT_TRUE(picker && indicator && timer);
    // Showing the pane plays nothing; nor does a write of the same style.
    EXPECT_FALSE(section.previewActive());
    config.setSidebarActiveStyle(Style::angularShimmer);
    EXPECT_FALSE(section.previewActive());

    picker->setCurrentIndex(3);
    EXPECT_EQ(config.sidebarActiveStyle(), Style::linearSweep);
    EXPECT_TRUE(section.previewActive());
    EXPECT_TRUE(indicator->draws());
    // The choices fall at 0, 900 and 1800 ms, so the end of the preview moves to 1800 + 3000 =
    // 4800.
    now = 900;
    picker->setCurrentIndex(4);
    now = 1800;
    picker->setCurrentIndex(0); // "None" previews too (and draws nothing)
    EXPECT_EQ(config.sidebarActiveStyle(), Style::none);
    EXPECT_TRUE(section.previewActive());
    EXPECT_FALSE(indicator->draws());
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), SettingsAppearanceSidebarActivePicker::previewMilliseconds);

    // Woken past the first choice's three seconds, it plays on to three
    // seconds after the last choice.
    now = 3300;
    // With interval 0 the timer fires as soon as the event loop runs. Its handler arms it again
    // with the time left, so an interval other than 0 shows that the handler has been through:
    // 4800 - 3300 = 1500.
    timer->start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return timer->interval() != 0; }));
    EXPECT_EQ(timer->interval(), 1500);
    EXPECT_TRUE(section.previewActive());
    // One millisecond short of the end, so this wake-up must not stop the preview yet.
    now = 4799;
    timer->start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return timer->interval() != 0; }));
    EXPECT_TRUE(section.previewActive());
    // The timer, armed for the last millisecond, ends it.
    now = 4800;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !section.previewActive(); }));
    EXPECT_FALSE(indicator->isActive());
    EXPECT_FALSE(timer->isActive());
}

} // namespace
