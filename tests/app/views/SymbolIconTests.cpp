#include "shell/views/SymbolIcon.h"

#include <QApplication>
#include <QImage>
#include <QPalette>

#include <gtest/gtest.h>

namespace {

// Whether any pixel of the image is drawn, and every drawn one is `color`.
bool drawnIn(const QImage& image, const QColor& color) {
    bool any = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 0)
                continue;
            any = true;
            if (pixel.red() != color.red() || pixel.green() != color.green() || pixel.blue() != color.blue())
                return false;
        }
    }
    return any;
}

} // namespace

TEST(SymbolIcon, EveryBundledSymbolDraws) {
    const QStringList names = SymbolIcon::bundledNames();
    for (const char* required :
         {"zorvan", "AgentClaude", "AgentCodex", "AgentCursor", "AgentPi", "arrow.triangle.branch"})
        EXPECT_TRUE(names.contains(QLatin1String(required))) << required;
    for (const QString& name : names) {
        const QIcon icon = SymbolIcon::icon(name);
        ASSERT_FALSE(icon.isNull()) << name.toStdString();
        const QPixmap drawn = icon.pixmap(QSize(32, 32));
        ASSERT_FALSE(drawn.isNull()) << name.toStdString();
        const QPixmap tinted = SymbolIcon::pixmap(name, QSize(24, 24), QColor(Qt::red), 2.0);
        EXPECT_EQ(tinted.deviceIndependentSize(), QSizeF(24, 24)) << name.toStdString();
        EXPECT_FALSE(tinted.isNull()) << name.toStdString();
    }
    // The agents' images are always the templates, drawn in the colour asked for.
    for (AgentType type : AgentTypes::all) {
        EXPECT_FALSE(SymbolIcon::agentIcon(type).isNull());
        const QPixmap tinted =
            SymbolIcon::pixmap(AgentTypes::iconName(type), QSize(24, 24), QColor(Qt::white));
        EXPECT_TRUE(drawnIn(tinted.toImage(), QColor(Qt::white))) << AgentTypes::iconName(type).toStdString();
    }
}

TEST(SymbolIcon, TemplatesTakeThePaletteTextColour) {
    const QPalette original = QApplication::palette();
    const QIcon icon = SymbolIcon::agentIcon(AgentType::claude);
    for (const QColor text : {QColor(Qt::black), QColor(Qt::white)}) {
        QPalette palette = original;
        palette.setColor(QPalette::WindowText, text);
        QApplication::setPalette(palette);
        EXPECT_TRUE(drawnIn(icon.pixmap(QSize(32, 32)).toImage(), text)) << text.name().toStdString();
    }
    QApplication::setPalette(original);
}

TEST(SymbolIcon, UnknownNamesAreNull) {
    EXPECT_TRUE(SymbolIcon::icon(QStringLiteral("no.such.symbol.anywhere")).isNull());
    EXPECT_TRUE(
        SymbolIcon::pixmap(QStringLiteral("no.such.symbol.anywhere"), QSize(16, 16), Qt::black).isNull());
}
