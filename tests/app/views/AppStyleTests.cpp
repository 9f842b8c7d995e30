#include "app/views/AppStyle.h"

#include <QIcon>
#include <QImage>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

// The overflow buttons' icons are read late but must draw what the platform
// style draws, at every size the bars ask for.
TEST(AppStyleTest, OverflowIconsDrawAsThePlatformStyle) {
    AppStyle style;
    for (const auto which :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        const QIcon deferred = style.standardIcon(which);
        const QIcon platform = style.baseStyle()->standardIcon(which);
        ASSERT_FALSE(deferred.isNull());
        EXPECT_EQ(deferred.availableSizes(), platform.availableSizes());
        for (const int side : {12, 16, 32}) {
            SCOPED_TRACE(side);
            const QImage drawn = deferred.pixmap(side, side).toImage();
            EXPECT_FALSE(drawn.isNull());
            EXPECT_EQ(drawn, platform.pixmap(side, side).toImage());
        }
        // A copy of the icon (each bar keeps one) draws alike.
        EXPECT_EQ(QIcon(deferred).pixmap(16, 16).toImage(), platform.pixmap(16, 16).toImage());
    }
    // Other icons are the platform style's own.
    EXPECT_EQ(style.standardIcon(QStyle::SP_DialogOkButton).pixmap(16, 16).toImage(),
              style.baseStyle()->standardIcon(QStyle::SP_DialogOkButton).pixmap(16, 16).toImage());
}

// A tool bar too narrow for its actions shows its overflow button with the icon.
TEST(AppStyleTest, AnOverflowingToolBarShowsItsButtonIcon) {
    AppStyle style;
    QToolBar bar;
    bar.setStyle(&style);
    for (int i = 0; i < 12; ++i)
        bar.addAction(QStringLiteral("Action %1").arg(i));
    bar.resize(80, 30);
    bar.show();
    QToolButton* overflow = nullptr;
    for (auto* button : bar.findChildren<QToolButton*>())
        if (button->objectName() == QLatin1String("qt_toolbar_ext_button"))
            overflow = button;
    ASSERT_NE(overflow, nullptr);
    EXPECT_FALSE(overflow->icon().pixmap(16, 16).isNull());
}
