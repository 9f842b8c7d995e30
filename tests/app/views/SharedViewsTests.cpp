// The shared view helpers of shell/views that keep text legible: the panel
// overlay's card, the floor under a message box's width, whole line boxes
// for small captions, and list titles cut with an ellipsis.

#include "settings/views/SettingsRowSubtitle.h"
#include "shell/views/AlertWidth.h"
#include "shell/views/ElidedLabel.h"
#include "shell/views/ErrorCaption.h"
#include "shell/views/Legible.h"
#include "shell/views/PanelOverlay.h"
#include "shell/views/Typography.h"
#include "shell/views/WrappedText.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QLabel>
#include <QMessageBox>
#include <QRawFont>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// An overlay with one fixed frame and a panel that paints nothing itself.
class BareOverlay : public PanelOverlay {
public:
    BareOverlay(QWidget* content, bool translucent)
        : PanelOverlay(content, content, 0.9), m_translucent(translucent) {}
    void open() { present(new QWidget(this)); }
    void close() { dismiss(); }
    static QRect frame() { return {100, 80, 240, 160}; }

protected:
    QRect frameFor(const QWidget*) const override { return frame(); }
    bool translucent() const override { return m_translucent; }

private:
    bool m_translucent;
};

int distance(const QColor& a, const QColor& b) {
    return std::max(
        {std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

TEST(PanelOverlayTest, NothingBehindThePanelShowsThroughIt) {
    for (const bool translucent : {false, true}) {
        SCOPED_TRACE(translucent ? "translucent" : "opaque");
        // Content as loud as text can be: pure red everywhere.
        QWidget content;
        content.resize(440, 320);
        QPalette red = content.palette();
        red.setColor(QPalette::Window, Qt::red);
        content.setPalette(red);
        content.setAutoFillBackground(true);
        BareOverlay overlay(&content, translucent);
        QPalette card = overlay.palette();
        card.setColor(QPalette::Window, QColor(240, 240, 240));
        overlay.setPalette(card);
        content.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&content));

        overlay.open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.presentation() == 1.0; }, 20000));
        const QImage shot = content.grab().toImage();
        const QColor inside = shot.pixelColor(BareOverlay::frame().center());
        if (translucent)
            EXPECT_LE(distance(inside, QColor(240, 240, 240)), 25) << inside.name().toStdString();
        else
            EXPECT_EQ(inside, QColor(240, 240, 240)) << inside.name().toStdString();
        // Around the panel the content stays, dimmed.
        const QColor outside = shot.pixelColor(10, 10);
        EXPECT_LT(outside.red(), 200);
        EXPECT_GT(outside.red(), 100);
        EXPECT_EQ(outside.green(), 0);

        // A click there asks to close; closing fades out and hides.
        QSignalSpy clicked(&overlay, &PanelOverlay::backdropClicked);
        QTest::mouseClick(&overlay, Qt::LeftButton, {}, QPoint(10, 10));
        EXPECT_EQ(clicked.size(), 1);
        QTest::mouseClick(&overlay, Qt::LeftButton, {}, BareOverlay::frame().center());
        EXPECT_EQ(clicked.size(), 1);
        overlay.close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.isHidden(); }, 20000));
    }
}

TEST(AlertWidthTest, ASentenceKeepsItsLines) {
    QWidget window;
    window.show();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Remove this agent?"),
                    QStringLiteral("Remove this agent?"), QMessageBox::Cancel, &window);
    box.setInformativeText(
        QStringLiteral("Zorvan will forget this agent. The binary on disk is unaffected."));
    AlertWidth::apply(&box);
    box.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_GE(box.width(), AlertWidth::minimumWidth);
    auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_TRUE(informative);
    // The text column takes the width, so the sentence wraps only where it must.
    EXPECT_GE(informative->width(), AlertWidth::minimumWidth - 120);
    const int lines =
        informative->fontMetrics().horizontalAdvance(informative->text()) / informative->width() + 1;
    EXPECT_LE(informative->height(), (lines + 1) * informative->fontMetrics().lineSpacing());
    box.close();
}

// The ink of the label's text at `height` (a tall label draws it whole).
int ink(QLabel& label, int height) {
    label.resize(200, height);
    const QImage image = label.grab().toImage();
    const QRgb background = image.pixel(0, 0);
    int pixels = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            pixels += image.pixel(x, y) != background;
    return pixels;
}

TEST(TypographyTest, SmallCaptionsDrawTheUnderscoreWhole) {
    QWidget window;
    window.show();
    ElidedLabel elided(QString(), &window);
    ErrorCaption error(&window);
    SettingsRowSubtitle subtitle(QString(), SettingsRowSubtitleStyle::middle, &window);
    const std::vector<std::pair<QLabel*, std::function<void(const QString&)>>> captions = {
        {&elided, [&](const QString& text) { elided.setFullText(text); }},
        {&error, [&](const QString& text) { error.setError(text); }},
        {&subtitle, [&](const QString& text) { subtitle.setFullText(text); }},
    };
    for (const auto& [label, setText] : captions) {
        for (const qreal size : {Typography::caption, Typography::footnote, Typography::callout}) {
            label->setFont(Typography::sized(label->font(), size));
            setText(QStringLiteral("node_modules g_j"));
            label->show();
            const int height =
                label->hasHeightForWidth() ? label->heightForWidth(200) : label->sizeHint().height();
            // As tall as the painter lays the line out: a box of the font's
            // ascent and descent alone is a pixel short at some sizes.
            const QRect laidOut =
                label->fontMetrics().boundingRect(QRect(0, 0, 1000, 1000), Qt::TextSingleLine, label->text());
            EXPECT_GE(height, laidOut.height()) << size;
            EXPECT_EQ(ink(*label, height), ink(*label, 4 * height))
                << label->metaObject()->className() << " " << size;
        }
    }
}

// A fixed-width font draws every character it has from its own face, each
// one cell wide, the system's alias resolved: a space, a digit or a "#"
// drawn by another face (the emoji face has them too) would widen the line.
TEST(TypographyTest, AFixedWidthFontKeepsItsCells) {
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QString face = QFontInfo(fixed).family();
    for (const QFont& font : {Typography::monospaced(12.5), Typography::resolved(fixed)}) {
        const QFontMetricsF metrics(font);
        const qreal cell = metrics.horizontalAdvance(QLatin1Char('M'));
        for (const QString& text : {QStringLiteral(" "), QStringLiteral("0"), QStringLiteral("9"),
                                    QStringLiteral("#"), QStringLiteral("*"), QStringLiteral("-")})
            EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(text), cell) << "'" << text.toStdString() << "'";
        QTextLayout layout(QStringLiteral("first line 42 #1"), font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns())
            EXPECT_EQ(run.rawFont().familyName(), face);
    }
}

// Linear's own state colours (In Progress, Todo, Backlog) are pale on a light
// list; a dark one and a colour on a dark list are the other cases.
TEST(LegibleTest, AColourIsShadedOnlyUntilItReads) {
    const QColor white(Qt::white);
    const QColor dark(0x1e, 0x1e, 0x1e);
    struct Case {
        QColor color;
        QColor background;
        bool changed;
    };
    for (const Case& c :
         {Case{QColor(0xf2, 0xc9, 0x4c), white, true}, Case{QColor(0xe2, 0xe2, 0xe2), white, true},
          Case{QColor(0xbe, 0xc2, 0xc8), white, true}, Case{QColor(0x5e, 0x6a, 0xd2), white, false},
          Case{QColor(0x30, 0x30, 0x60), dark, true}, Case{QColor(0xf2, 0xc9, 0x4c), dark, false}}) {
        const QColor shown = Legible::on(c.color, c.background);
        EXPECT_GE(Legible::contrast(shown, c.background), Legible::graphicRatio)
            << c.color.name().toStdString();
        EXPECT_EQ(shown != c.color, c.changed) << c.color.name().toStdString();
        // No more than it needs: the hue stays recognisable.
        if (c.changed) {
            EXPECT_LT(Legible::contrast(shown, c.background), Legible::graphicRatio + 0.2);
        }
    }
}

// A list row's title in at most two lines: what does not fit ends with an
// ellipsis instead of being cut off mid-word; the last line takes the rest
// of a title's lines, and a word longer than a line breaks inside it.
TEST(WrappedTextTest, TheLastLineEndsWithAnEllipsisWhenTextIsLeft) {
    const QFont font = QApplication::font();
    const int width = QFontMetrics(font).horizontalAdvance(QStringLiteral("word ")) * 6;
    const QString longTitle = QStringLiteral("word ").repeated(40).trimmed();
    struct Case {
        QString text;
        qsizetype lines;
        bool elided;
    };
    for (const Case& c : {Case{QString(), 1, false}, Case{QStringLiteral("Short title"), 1, false},
                          Case{QStringLiteral("first\nsecond"), 2, false},
                          Case{QStringLiteral("first\nsecond\nthird"), 2, false}, Case{longTitle, 2, true},
                          Case{QString(100000, QLatin1Char('x')), 2, true}}) {
        SCOPED_TRACE(c.text.left(40).toStdString());
        const QStringList lines = WrappedText::lines(c.text, font, width, 2);
        ASSERT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines.last().endsWith(u'…'), c.elided) << lines.join(u'|').toStdString();
        for (const QString& line : lines)
            EXPECT_LE(QFontMetrics(font).horizontalAdvance(line), width) << line.toStdString();
    }
}

} // namespace
