#include "conversation/RenderedCodeBlock.h"

#include "conversation/TranscriptText.h"
#include "support/Log.h"

#include <QStringList>

RenderedCodeBlock::Shown RenderedCodeBlock::shown(const QString& text) {
    const qsizetype length = TranscriptText::shownLength(text, displayBudget);
    return Shown{TranscriptText::withLineBreaks(QStringView(text).left(length)),
                 DisplayBudget::characterCount(QStringView(text).mid(length))};
}

RenderedCodeBlock::RenderedCodeBlock(std::optional<QString> lang, QString src)
    : language(std::move(lang)), source(std::move(src)) {
    Z_TRACE();
    // Lines end at line feeds; a CR LF ending counts once, like a lone LF.
    // Counted without splitting: a block of a million empty lines makes no list.
    lineCount = source.count(QLatin1Char('\n')) + 1;
    if (lineCount > collapsedLineLimit) {
        QString collapsed;
        qsizetype start = 0;
        for (int i = 0; i < collapsedLineLimit; ++i) {
            const qsizetype end = source.indexOf(QLatin1Char('\n'), start);
            QStringView line = QStringView(source).mid(start, end - start);
            if (line.endsWith(u'\r'))
                line.chop(1);
            if (i > 0)
                collapsed += QLatin1Char('\n');
            collapsed += line;
            start = end + 1;
        }
        collapsedSource = collapsed;
        shownCollapsed = shown(collapsed);
    }
    shownSource = shown(source);
}
