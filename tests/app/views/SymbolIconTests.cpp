/*
 * Checks that symbols can be drawn, that templates take the requested or palette colour, and that
 * a desktop icon theme cannot replace them. The tests compare rendered pixels as well as null
 * results, since an icon can exist and still draw nothing or draw in the wrong colour. Two tests
 * change application-wide state, the palette and the icon theme, and put it back before they end
 * so that later tests draw under the original settings.
 */
#include "shell/views/SymbolIcon.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPalette>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Whether any pixel of the image is drawn, and every drawn one is `color`.
bool drawnIn(const QImage& image, const QColor& color) {
    // Stays false for an empty or fully transparent image, so a symbol that drew nothing fails
    // instead of passing for lack of a wrong pixel.
    bool any = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // A fully transparent pixel has no visible colour to compare. Partly transparent edges
            // still count: pixelColor undoes premultiplied alpha, so a half-covered white edge
            // stored as 128,128,128,128 reads as 255,255,255.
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
    // Naming a few symbols outright keeps the loop below from passing on an empty or shortened
    // list.
    for (const char* required :
         {"zorvan", "AgentClaude", "AgentCodex", "AgentCursor", "AgentPi", "arrow.triangle.branch"})
        EXPECT_TRUE(names.contains(QLatin1String(required))) << required;
    for (const QString& name : names) {
        const QIcon icon = SymbolIcon::icon(name);
        ASSERT_FALSE(icon.isNull()) << name.toStdString();
        const QPixmap drawn = icon.pixmap(QSize(32, 32));
        ASSERT_FALSE(drawn.isNull()) << name.toStdString();
        // The size asked for is logical: at ratio 2.0 a pixmap of 48 by 48 pixels reports 24 by
        // 24, while the same pixels left at ratio 1 would report 48 by 48.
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
    // Made once, before the palette changes, so the same icon has to follow both colours. One that
    // kept its black rendering would fail in the white round.
    const QIcon icon = SymbolIcon::agentIcon(AgentType::claude);
    for (const QColor text : {QColor(Qt::black), QColor(Qt::white)}) {
        QPalette palette = original;
        palette.setColor(QPalette::WindowText, text);
        QApplication::setPalette(palette);
        EXPECT_TRUE(drawnIn(icon.pixmap(QSize(32, 32)).toImage(), text)) << text.name().toStdString();
    }
    // The checks above are EXPECTs, which do not leave the test on failure, so the palette is
    // restored either way.
    QApplication::setPalette(original);
}

// The scan of the sources for symbol names depends on this: a null icon is how it notices a name
// without a drawing.
TEST(SymbolIcon, UnknownNamesAreNull) {
    EXPECT_TRUE(SymbolIcon::icon(QStringLiteral("no.such.symbol.anywhere")).isNull());
    EXPECT_TRUE(
        SymbolIcon::pixmap(QStringLiteral("no.such.symbol.anywhere"), QSize(16, 16), Qt::black).isNull());
}

// A desktop icon theme that has icons of the freedesktop names the symbols
// resemble (a blue folder, a document for the pencil) changes none of them:
// they are the application's own drawings in its own colour.
TEST(SymbolIcon, AnIconThemeOfTheSameNamesChangesNoSymbol) {
    const QStringList names = {QStringLiteral("folder"),
                               QStringLiteral("plus"),
                               QStringLiteral("square.and.pencil"),
                               QStringLiteral("document.on.document"),
                               QStringLiteral("checkmark"),
                               QStringLiteral("trash"),
                               QStringLiteral("gearshape"),
                               QStringLiteral("arrow.triangle.branch"),
                               QStringLiteral("arrow.triangle.2.circlepath"),
                               QStringLiteral("arrow.down.circle"),
                               QStringLiteral("xmark"),
                               QStringLiteral("progress.indicator"),
                               QStringLiteral("doc.text.magnifyingglass")};
    // Adds two images for each name, first the icon's and then the tinted pixmap's. The comparison
    // at the end relies on this order to get from an image back to its name.
    const auto draw = [&] {
        QList<QImage> drawn;
        for (const QString& name : names) {
            drawn << SymbolIcon::icon(name).pixmap(QSize(24, 24)).toImage();
            drawn << SymbolIcon::pixmap(name, QSize(24, 24), Qt::black).toImage();
        }
        return drawn;
    };
    // The reference images have to be drawn before the theme is switched.
    const QList<QImage> bundled = draw();

    // A stand-in theme: every icon a solid blue square, under the names the
    // symbols and their freedesktop look-alikes have.
    QTemporaryDir themes;
    ASSERT_TRUE(themes.isValid());
    const QString theme = themes.filePath(QStringLiteral("standin"));
    ASSERT_TRUE(QDir().mkpath(theme + QStringLiteral("/scalable")));
    QFile index(theme + QStringLiteral("/index.theme"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    // The index is what makes the folder a theme. Its one directory covers sizes 8 to 512, so the
    // 24 pixel requests fall within it.
    index.write("[Icon Theme]\nName=standin\nDirectories=scalable\n\n"
                "[scalable]\nSize=24\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    // Closing flushes the index to disk before the theme is looked up. The icon files below are
    // closed by their destructors at the end of each round.
    index.close();
    // Covers a lookup by the symbol's own name as well as one by a freedesktop equivalent.
    const QStringList themed =
        names + QStringList{"folder-new", "list-add",        "document-new",  "document-edit",
                            "edit-copy",  "object-select",   "user-trash",    "preferences-system",
                            "vcs-branch", "view-refresh",    "go-down",       "window-close",
                            "edit-find",  "process-working", "text-x-generic"};
    for (const QString& name : themed) {
        QFile icon(theme + QStringLiteral("/scalable/") + name + QStringLiteral(".svg"));
        ASSERT_TRUE(icon.open(QIODevice::WriteOnly));
        icon.write("<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24'>"
                   "<rect width='24' height='24' fill='#1c71d8'/></svg>");
    }
    const QStringList savedPaths = QIcon::themeSearchPaths();
    const QString savedTheme = QIcon::themeName();
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName(QStringLiteral("standin"));
    // If the theme had not loaded, the two sets of images would match without proving anything.
    EXPECT_TRUE(QIcon::hasThemeIcon(QStringLiteral("folder"))); // the stand-in is in force

    const QList<QImage> underTheme = draw();
    QIcon::setThemeSearchPaths(savedPaths);
    QIcon::setThemeName(savedTheme);
    ASSERT_EQ(underTheme.size(), bundled.size());
    // Image i belongs to name i / 2: image 5, for example, is the tinted pixmap of names[2],
    // "square.and.pencil".
    for (qsizetype i = 0; i < bundled.size(); ++i)
        EXPECT_EQ(underTheme[i], bundled[i]) << names[i / 2].toStdString();
}
