// Every symbol name the sources ask for has an icon: the sources are read as
// text, and a string literal counts as a symbol name when it is made of the
// words symbol names are made of ("gauge.with.dots.needle.67percent"), or
// when a single word is handed straight to a symbol call.

#include "shell/views/SymbolIcon.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

struct Literal {
    QString text;
    QString before; // the line's code up to the literal
};

// The string literals of C++ source, comments skipped.
QList<Literal> literals(const QString& source) {
    QList<Literal> found;
    const qsizetype n = source.size();
    qsizetype i = 0;
    auto skipQuoted = [&](QChar quote) {
        qsizetype j = i + 1;
        while (j < n && source[j] != quote)
            j += source[j] == u'\\' ? 2 : 1;
        return j;
    };
    while (i < n) {
        if (source.mid(i, 2) == QLatin1String("//")) {
            const qsizetype end = source.indexOf(u'\n', i);
            i = end < 0 ? n : end;
        } else if (source.mid(i, 2) == QLatin1String("/*")) {
            const qsizetype end = source.indexOf(QLatin1String("*/"), i);
            i = end < 0 ? n : end + 2;
        } else if (source[i] == u'\'') {
            i = skipQuoted(u'\'') + 1;
        } else if (source[i] == u'"' && i > 0 && source[i - 1] == u'R') {
            const qsizetype open = source.indexOf(u'(', i);
            const QString close = u')' + source.mid(i + 1, open - i - 1) + u'"';
            const qsizetype end = source.indexOf(close, open);
            i = end < 0 ? n : end + close.size();
        } else if (source[i] == u'"') {
            const qsizetype end = skipQuoted(u'"');
            const qsizetype lineStart = source.lastIndexOf(u'\n', i) + 1;
            found.append({source.mid(i + 1, end - i - 1), source.mid(lineStart, i - lineStart)});
            i = end + 1;
        } else {
            ++i;
        }
    }
    return found;
}

// The words symbol names are made of: those of the names the icons know,
// and the common ones a new name would bring.
QSet<QString> symbolWords() {
    QSet<QString> words;
    for (const QString& name : SymbolIcon::bundledNames())
        for (const QString& word : name.split(u'.'))
            words.insert(word);
    for (const char* word : {"gauge",       "needle",    "dots",
                             "with",        "eyes",      "seal",
                             "crop",        "badge",     "slash",
                             "fill",        "filled",    "magnifyingglass",
                             "bolt",        "flame",     "star",
                             "heart",       "bell",      "tag",
                             "paperplane",  "tray",      "wand",
                             "sparkles",    "hammer",    "wrench",
                             "shield",      "globe",     "envelope",
                             "calendar",    "bubble",    "ellipsis",
                             "chart",       "hourglass", "timer",
                             "flag",        "bookmark",  "paperclip",
                             "xmark",       "checkmark", "exclamationmark",
                             "questionmark"})
        words.insert(QLatin1String(word));
    return words;
}

bool looksLikeSymbol(const Literal& literal, const QSet<QString>& words) {
    static const QRegularExpression dotted(QStringLiteral("^[a-z][a-z0-9]*(\\.[a-z0-9]+)+$"));
    static const QRegularExpression single(QStringLiteral("^[A-Za-z][A-Za-z0-9]*$"));
    static const QRegularExpression symbolCall(
        QStringLiteral("(icon|pixmap|symbol|Symbol|glyph)\\((QStringLiteral|QLatin1String)?\\($"));
    static const QRegularExpression digit(QStringLiteral("\\d"));
    if (dotted.match(literal.text).hasMatch()) {
        bool anyWord = false;
        for (const QString& word : literal.text.split(u'.')) {
            if (word.contains(digit)) // "2x2", "3d", "67percent"
                continue;
            if (!words.contains(word))
                return false;
            anyWord = true;
        }
        return anyWord;
    }
    return single.match(literal.text).hasMatch() && symbolCall.match(literal.before).hasMatch();
}

} // namespace

TEST(SymbolIcon, EveryNameTheSourcesAskForResolves) {
    const QSet<QString> words = symbolWords();
    QSet<QString> asked;
    QDirIterator files(QStringLiteral(ZORVAN_SOURCE_DIR), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        for (const Literal& literal : literals(QString::fromUtf8(file.readAll())))
            if (looksLikeSymbol(literal, words))
                asked.insert(literal.text);
    }
    // The walk finds the names it must: a picker's gauge, a filter's seal, a row's trash.
    for (const char* known : {"gauge.with.dots.needle.67percent", "xmark.seal", "trash", "cpu"})
        EXPECT_TRUE(asked.contains(QLatin1String(known))) << known;
    for (const QString& name : asked)
        EXPECT_FALSE(SymbolIcon::icon(name).isNull()) << "no icon for " << name.toStdString();
}
