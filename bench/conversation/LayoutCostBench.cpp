// What laying text out costs Qt, per script, against what the display budget
// weighs it: the measurement the budget's weights come from. Each text is a
// small sample repeated to 1 Mi code units (or one letter under a stack of
// marks that long), laid out by one QTextLayout at 700 px in the
// application's font, as a row lays out its prose (the font falls back to
// each script's own font, as in the app). Prints the median time per 1,000
// code units (of the first 16 Ki), the budget's weight per code unit, how
// much of the text the budget shows, and what laying that out costs (aim:
// ordinary text of every script shown whole up to the budget, and what is
// shown of any text laid out within about a frame, 16.7 ms). Run it again
// when Qt, the fonts or the weights change (the weight of a character no
// installed face draws is this machine's answer: FontCoverage):
//   QT_QPA_PLATFORM=xcb DISPLAY=:0 scripts/bench bench_layout_cost

#include "support/DisplayBudget.h"

#include "../../tests/support/ScriptSamples.h"
#include "../common/BenchTiming.h"

#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QTextLayout>
#include <QTextOption>

#include <cstdio>
#include <vector>

namespace {

// `unit` repeated to `size` code units, never ending inside a pair.
QString repeatTo(const QString& unit, qsizetype size) {
    QString text = unit.repeated(size / unit.size() + 1);
    text.truncate(size);
    if (!text.isEmpty() && text.back().isHighSurrogate())
        text.chop(1);
    return text;
}

// One layout of `text` at 700 px: milliseconds.
double layoutMs(const QString& text, const QFont& font) {
    QElapsedTimer clock;
    clock.start();
    QTextLayout layout(text, font);
    layout.setCacheEnabled(true);
    // As the views wrap: at word boundaries, inside a word only where it must.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(700);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return msSince(clock);
}

// A zero-width space after every 100 characters of a word, as the views
// write long words (RichText::withBreaks).
QString withBreaks(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 100 + 1);
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > 100 && !c.isLowSurrogate()) {
            out += QChar(0x200B);
            run = 1;
        }
        out += c;
    }
    return out;
}

struct Kind {
    const char* name;
    QString text;
};

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Prose and prompts are set at 14 px (Typography).
    QFont font = QGuiApplication::font();
    font.setPixelSize(14);
    constexpr qsizetype size = qsizetype(1024) * 1024;
    const QString family = u("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    std::vector<Kind> kinds = {
        {"ASCII prose", repeatTo(QStringLiteral("The build passed and the tests are green; next we ship "
                                                "the release to the users who asked for it. "),
                                 size)},
        {"Vietnamese (decomposed)",
         repeatTo(u("Tiếng Việt là ngôn ngữ chính thức của Việt Nam, có sáu thanh điệu khác nhau. ")
                      .normalized(QString::NormalizationForm_D),
                  size)},
    };
    for (const ScriptSamples::Sample& sample : ScriptSamples::sentences())
        kinds.push_back({sample.name, repeatTo(sample.sentence, size)});
    const QString base64 =
        repeatTo(QStringLiteral("eyJlcnJvciI6eyJtZXNzYWdlIjoiUmVxdWVzdCB0b28gbGFyZ2UifX0+/"), size);
    const std::vector<Kind> others = {
        {"Chinese, Extension B", repeatTo(u("𠀀𠀁𠀂𠀃𠀄𠀅𠀆𠀇𠀈𠀉，"), size)},
        {"emoji of the first plane", repeatTo(u("✅⭐❌⚡⌛"), size)},
        {"symbols and arrows", repeatTo(u("→ ✓ ★ ≤ ∑ ← ⇒ • "), size)},
        {"Persian with joiners",
         repeatTo(u("می‌خواهم این کتاب‌ها را به دوستانم بدهم. "), size)},
        {"emoji, single", repeatTo(u("😀🎉🚀👍🔥"), size)},
        {"emoji, skin tones", repeatTo(u("👍🏽👋🏿🙌🏻"), size)},
        {"emoji, flags", repeatTo(u("🇫🇷🇩🇪🇯🇵🇧🇷"), size)},
        {"emoji, family sequences", repeatTo(family, size)},
        {"emoji with selectors", repeatTo(u("❤️☺️✔️"), size)},
        {"letters with 3 marks each", repeatTo(u("a\u0301\u0302\u0303 "), size)},
        {"letters with 20 marks each",
         repeatTo(QStringLiteral("a") + QString(20, QChar(0x0301)) + u(" "), size)},
        {"letters with 64 marks each",
         repeatTo(QStringLiteral("a") + QString(64, QChar(0x0301)) + u(" "), size)},
        {"letters with 256 marks each",
         repeatTo(QStringLiteral("a") + QString(256, QChar(0x0301)) + u(" "), size)},
        {"one letter under 1 Mi marks", QStringLiteral("a") + QString(size, QChar(0x0301))},
        // Characters no installed face may draw: a script newer than the
        // fonts, and icon glyphs of the private-use area.
        {"Arabic Extended-B", repeatTo(u("\u0870\u0871\u0872\u0873\u0874\u0875 "), size)},
        {"private use (icons)", repeatTo(u("\uE0A0\uE0B0\uE0B2\uF015\uF113 "), size)},
        // A run with no break opportunity (a base64 blob), and the same as
        // the views show it, with a break opportunity every 100 characters.
        {"base64, no spaces", base64},
        {"base64, breaks every 100", withBreaks(base64)},
    };
    kinds.insert(kinds.end(), others.begin(), others.end());
    constexpr qsizetype sample = qsizetype(16) * 1024;
    std::printf("layout at 700 px in %s %dpx (%s); budget %lld\n", qPrintable(font.family()),
                font.pixelSize(), qPrintable(QGuiApplication::platformName()),
                qlonglong(DisplayBudget::limit));
    std::printf("%-30s %10s %11s %9s %10s\n", "text", "ms/1k unit", "weight/unit", "shown", "ms shown");
    double worst = 0;
    // The median of five layouts, after one that fills the glyph caches (as
    // for any text shown before).
    const auto timed = [&](const QString& text) {
        layoutMs(text, font);
        std::vector<double> times;
        for (int i = 0; i < 5; ++i)
            times.push_back(layoutMs(text, font));
        return median(times);
    };
    for (const Kind& kind : kinds) {
        QString first = kind.text.first(sample);
        if (first.back().isHighSurrogate())
            first.chop(1);
        const double perUnit = timed(first) / double(first.size()) * 1000;
        const double weight = double(DisplayBudget::displayWeight(QStringView(kind.text).first(sample)));
        const qsizetype shownUnits = DisplayBudget::shownLength(kind.text);
        const double shownMs = timed(kind.text.first(shownUnits));
        worst = std::max(worst, shownMs);
        std::printf("%-30s %10.3f %11.2f %8.1f%% %10.2f\n", kind.name, perUnit, weight / double(sample),
                    100.0 * double(shownUnits) / double(kind.text.size()), shownMs);
    }
    std::printf("(the costliest shown text: %.1f ms, %.2f frames; shown: of 1 Mi code units)\n", worst,
                worst / 16.7);
    return 0;
}
