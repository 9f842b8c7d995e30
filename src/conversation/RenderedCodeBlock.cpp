#include "conversation/RenderedCodeBlock.h"

#include "support/Log.h"

#include <QStringList>

RenderedCodeBlock::RenderedCodeBlock(std::optional<QString> lang, QString src)
    : language(std::move(lang)), source(std::move(src)) {
    Z_TRACE();
    // Lines end at line feeds; a CR LF ending counts once, like a lone LF.
    const QList<QStringView> lines = QStringView(source).split(u'\n');
    lineCount = lines.size();
    if (lineCount > collapsedLineLimit) {
        QString collapsed;
        for (int i = 0; i < collapsedLineLimit; ++i) {
            if (i > 0)
                collapsed += QLatin1Char('\n');
            QStringView line = lines[i];
            if (line.endsWith(u'\r'))
                line.chop(1);
            collapsed += line;
        }
        collapsedSource = collapsed;
    }
}
