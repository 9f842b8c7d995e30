// Weighs replies with the font configuration the test gives it
// (FONTCONFIG_FILE): prints, once the process is done with the layout
// measure, the weight of a character no installed face draws there and the
// rates it has ("<weight> <latin> <ordinary> <undrawn> <emoji>"), then for
// each script sample, its name, whether every letter of it has a face there,
// and how many code units of a 15 KB reply in it are shown, of how many.

#include "LayoutMeasure.h"
#include "conversation/MessageRenderCache.h"
#include "shell/views/TextLayoutCost.h"
#include "support/FontCoverage.h"

#include "../../support/ScriptSamples.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TextLayoutCost::install();
    QObject measuring;
    if (!LayoutMeasure::waitUntilKnown(measuring))
        return 1;
    if (!LayoutMeasure::waitFor(TextLayoutCost::isSettled, 60000))
        return 2;
    const TextLayoutCost::Rates rates = *TextLayoutCost::measured();
    std::printf("%lld %.17g %.17g %.17g %.17g\n", qlonglong(DisplayBudget::undrawnCharacterWeight()),
                rates.latin, rates.ordinary, rates.undrawn, rates.emoji);
    for (const ScriptSamples::Sample& sample : ScriptSamples::sentences()) {
        const QString reply = QStringLiteral("**") + sample.sentence.trimmed() + QStringLiteral("**\n\n") +
                              ScriptSamples::repeatedTo(sample.sentence, ScriptSamples::replyBytes(sample));
        const auto points = sample.sentence.toUcs4();
        const bool drawn = std::all_of(points.cbegin(), points.cend(), [](char32_t c) {
            return c < 0x300 || !QChar::isLetter(c) || FontCoverage::isDrawn(c);
        });
        std::printf("%s\t%d\t%lld\t%lld\n", sample.name, drawn ? 1 : 0,
                    qlonglong(MessageRenderCache::boundedProse(reply).shown), qlonglong(reply.size()));
    }
    return 0;
}
