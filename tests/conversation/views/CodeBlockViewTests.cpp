/*
 * Checks widgets by reading back what they show after clicks, wheel turns, moves and new values: a
 * code block that folds long sources and copies them whole, styled text runs, a usage meter and a
 * glass background. Child widgets are found by object name, so those names are part of what the
 * tests hold fixed. State that settles later, such as a scroll bar's visibility or the mark left
 * by a copy, is waited for with a time limit. The glass is compared with radii and pixels worked
 * out here.
 */
#include "conversation/TranscriptText.h"
#include "conversation/views/CodeBlockView.h"
#include "conversation/views/RichText.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {
// There is no line break at the end, so lines(41) is exactly 41 lines and lines(40) is its
// beginning, which is what a folded block has to show.
QString lines(int n) {
    QStringList l;
    for (int i = 1; i <= n; ++i)
        l << QStringLiteral("line %1").arg(i);
    return l.join(QLatin1Char('\n'));
}
} // namespace

TEST(CodeBlockView, HeaderLanguageAndNoToggleForShortBlocks) {
    // Forty lines is the limit itself: no toggle here, while the 41 lines of the next test bring
    // one.
    CodeBlockView view(RenderedCodeBlock(std::nullopt, lines(40)));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("codeBlock.language"))->text(), QStringLiteral("code"));
    EXPECT_EQ(view.findChild<QPushButton*>(QStringLiteral("codeBlock.toggle")), nullptr);
    EXPECT_EQ(view.shownText(), lines(40));
    CodeBlockView named(RenderedCodeBlock(QStringLiteral("<b>rust</b>"), QStringLiteral("x")));
    const auto* label = named.findChild<QLabel*>(QStringLiteral("codeBlock.language"));
    EXPECT_EQ(label->text(), QStringLiteral("<b>rust</b>"));
    // The text check alone would pass for a label left to detect rich text, which would draw a
    // bold word; the format is what keeps the tags visible as letters.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST(CodeBlockView, ToggleShowsAllLinesAndCopyTakesWholeSource) {
    CodeBlockView view(RenderedCodeBlock(QStringLiteral("sh"), lines(41)));
    auto* toggle = view.findChild<QPushButton*>(QStringLiteral("codeBlock.toggle"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->text(), QStringLiteral("Show all 41 lines"));
    EXPECT_EQ(view.shownText(), lines(40));
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(view.shownText(), lines(41));
    EXPECT_EQ(toggle->text(), QStringLiteral("Show less"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(view.shownText(), lines(40));

    // The block is folded again by now, so the clipboard must hold a line that is not on screen.
    QTest::mouseClick(view.findChild<QToolButton*>(QStringLiteral("codeBlock.copy")), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), lines(41));
    EXPECT_TRUE(view.didCopy());
    // The confirmation goes by itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.didCopy(); }, 20000));
}

// A line wider than the block scrolls sideways under a scroll bar that Shift
// with the wheel moves; the block keeps the width it is given, the lines
// their height, and a block whose lines fit shows no bar.
TEST(CodeBlockView, ALongLineShowsAHorizontalBarThatShiftWheelMoves) {
    const QString longLine = QString(300, QLatin1Char('x'));
    CodeBlockView view(RenderedCodeBlock(QStringLiteral("txt"), QStringLiteral("short\n") + longLine));
    view.resize(400, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* code = view.findChild<QPlainTextEdit*>(QStringLiteral("codeBlock.code"));
    ASSERT_NE(code, nullptr);
    QScrollBar* bar = code->horizontalScrollBar();
    // The bar may appear only once the layout has run, so its visibility is waited for and not
    // read at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }, 20000));
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(code->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_LE(view.width(), 400);
    // Both lines stay in view above the bar.
    EXPECT_EQ(code->verticalScrollBar()->maximum(), 0);
    // The bar needs room of its own; taken from the viewport, it would cover the second line.
    EXPECT_GE(code->viewport()->height(), 2 * code->fontMetrics().lineSpacing());

    const QPointF at(code->viewport()->rect().center());
    const auto wheel = [&](Qt::KeyboardModifiers modifiers, int notches) {
        // An angle of 120 is one notch of a common mouse wheel, and the pixel delta stays empty as
        // it does for such a mouse. The event goes to the viewport, where a scroll area receives
        // its wheel events, and its accepted flag tells whether the block used it.
        QWheelEvent event(at, code->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(code->viewport(), &event);
        return event.isAccepted();
    };
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(wheel(Qt::ShiftModifier, -1)); // towards the line's end
    const int moved = bar->value();
    EXPECT_GT(moved, 0);
    wheel(Qt::ShiftModifier, 1);
    EXPECT_LT(bar->value(), moved);
    // The plain wheel is the transcript's: it leaves the line where it is.
    const int before = bar->value();
    wheel(Qt::NoModifier, -1);
    EXPECT_EQ(bar->value(), before);

    CodeBlockView fitting(RenderedCodeBlock(QStringLiteral("txt"), QStringLiteral("short")));
    fitting.resize(400, 200);
    fitting.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fitting));
    EXPECT_FALSE(fitting.findChild<QPlainTextEdit*>(QStringLiteral("codeBlock.code"))
                     ->horizontalScrollBar()
                     ->isVisible());
}

// A line longer than a shown line is broken where it is shown; a copy of
// the selection is the source as it is.
TEST(CodeBlockView, ALongLineIsBrokenOnScreenAndCopiedWhole) {
    const QString source =
        QStringLiteral("first\n") + QString(2500, QLatin1Char('x')) + QStringLiteral("\nlast");
    CodeBlockView view(RenderedCodeBlock(std::nullopt, source));
    view.resize(600, 400);
    view.show();
    // Two separators cut the 2500 characters into three pieces. They break the line inside its
    // text block, so the document still counts three blocks, one for each source line.
    EXPECT_EQ(view.shownText().count(TranscriptText::lineSeparator), 2);
    auto* code = view.findChild<QPlainTextEdit*>(QStringLiteral("codeBlock.code"));
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->document()->blockCount(), 3);
    // The broken line takes three lines' height.
    EXPECT_GE(code->height(), 5 * QFontMetrics(code->font()).lineSpacing());
    code->selectAll();
    // Qt turns a line separator into a line break when it copies, which would add two breaks to
    // the source; the block has to take the separators out first.
    code->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), source);
    // Breaking a line leaves nothing out, so the label for text that is not shown stays hidden.
    EXPECT_TRUE(view.findChild<QLabel*>(QStringLiteral("codeBlock.notShown"))->isHidden());
}

TEST(RichText, RunsBecomeFormatsNotHtml) {
    QTextDocument doc;
    // The text looks like markup and has to come back letter for letter; inserted as HTML, its
    // tags would be missing from the plain text.
    TextRun codeRun{QStringLiteral("<i>x</i>")};
    codeRun.code = true;
    TextRun linkRun{QStringLiteral("guide")};
    linkRun.link = QStringLiteral("docs/Guide.md");
    RichText::WrittenText written;
    RichText::write(doc, {TextRun{QStringLiteral("a ")}, codeRun, linkRun}, QApplication::palette(), written);
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("a <i>x</i>guide"));
    EXPECT_TRUE(doc.toHtml().contains(QStringLiteral("href=\"docs/Guide.md\"")));
}

#include "conversation/views/ContextWindowMeterToolbarItem.h"
#include "shell/views/GlassBackground.h"

TEST(ContextWindowMeterToolbarItem, FollowsUsage) {
    ContextWindowMeterToolbarItem meter;
    EXPECT_TRUE(meter.isHidden());
    // 190000 of 200000 is 95 per cent, which already counts as critical.
    meter.setUsage(190000, 200000);
    EXPECT_FALSE(meter.isHidden());
    EXPECT_EQ(meter.title(), QStringLiteral("95%"));
    EXPECT_TRUE(meter.isCritical());
    EXPECT_EQ(meter.toolTip(), QStringLiteral("Context window: 190k of 200k tokens used"));
    // Without a usage there is nothing to show, even though the size of the window is known.
    meter.setUsage(std::nullopt, 200000);
    EXPECT_TRUE(meter.isHidden());
}

TEST(GlassBackground, CornerRadii) {
    QWidget container;
    container.setProperty("zorvanCornerRadius", 30.0);
    auto* rounded = new QWidget(&container);
    auto* concentric = new QWidget(&container);
    concentric->setGeometry(8, 8, 100, 100);
    GlassBackground::glassRectBackground(rounded, true, true, false);
    GlassBackground::glassRectBackground(concentric, true, true, true);
    EXPECT_EQ(GlassBackground::radiusFor(rounded), 20.0);
    // A concentric shape takes the container's radius less its own inset: 30 - 8 = 22. The other
    // shape keeps its fixed 20.
    EXPECT_EQ(GlassBackground::radiusFor(concentric), 22.0);
    // The background is not set again after the move; the radius has to follow the new place. 30 -
    // 20 would give 10, so the lower limit of 16 applies.
    concentric->setGeometry(20, 20, 100, 100);
    EXPECT_EQ(GlassBackground::radiusFor(concentric), 16.0);
    container.resize(200, 200);
    container.grab(); // paints through the glass without trouble
}

// The glass is painted in bands of rows; every pixel is the one a single fill
// and edge of the whole shape gives, whatever the size and radius.
TEST(GlassBackground, BandsPaintWhatOneFillPaints) {
    QWidget container;
    container.setProperty("zorvanCornerRadius", 28.5);
    // The sizes mix odd and even sides, and go down to shapes 35 wide and 40 high whose corners
    // take up most of a side. Both opacities and one concentric radius are covered.
    const struct {
        QSize size;
        bool regular;
        bool concentric;
    } cases[] = {{{600, 500}, true, false}, {{60, 40}, true, false},   {{300, 97}, false, false},
                 {{200, 41}, true, false},  {{240, 333}, false, true}, {{35, 600}, true, false}};
    for (const auto& c : cases) {
        auto* glass = new QWidget(&container);
        glass->setGeometry(QRect(QPoint(5, 5), c.size));
        GlassBackground::glassRectBackground(glass, c.regular, true, c.concentric);
        // Both images start from the same opaque colour. The glass is translucent, so a row
        // painted twice where two bands meet, or left out between them, would differ from the
        // single fill.
        QImage banded(c.size, QImage::Format_ARGB32_Premultiplied);
        banded.fill(QColor(200, 120, 40));
        QImage whole = banded.copy();
        // With no render flags the widget's background and children are left out, and only its own
        // painting lands on the colour.
        glass->render(&banded, {}, {}, QWidget::RenderFlags());

        const double radius = GlassBackground::radiusFor(glass);
        QPainterPath path;
        // The half pixel inset centres a pen one pixel wide on the outermost pixels, so the edge
        // is not cut off at the widget's border.
        path.addRoundedRect(QRectF(glass->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        QColor fill = glass->palette().color(QPalette::Window);
        // These opacities repeat what the glass paints with, 0.92 for regular and 0.55 otherwise;
        // a change there needs the same change here.
        fill.setAlphaF(c.regular ? 0.92f : 0.55f);
        QColor edge = glass->palette().color(QPalette::WindowText);
        edge.setAlphaF(0.12f);
        QPainter painter(&whole);
        painter.setRenderHint(QPainter::Antialiasing);
        // The fill comes before the edge, since the translucent edge mixes with whatever lies
        // under it.
        painter.fillPath(path, fill);
        painter.setPen(QPen(edge, 1.0));
        painter.drawPath(path);
        painter.end();
        EXPECT_TRUE(banded == whole) << c.size.width() << "x" << c.size.height() << " radius " << radius;
        delete glass;
    }
}
