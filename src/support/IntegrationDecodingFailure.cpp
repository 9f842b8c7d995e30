/*
 * Turns a failed read of an answer into one line of text. describe joins the cause from reason
 * with the start of the body from snippet, and snippet relies on graphemeCut to shorten a long
 * body by characters as a reader sees them. Nothing is kept between calls.
 */
#include "support/IntegrationDecodingFailure.h"

#include "support/ErrorText.h"
#include "support/Log.h"
#include "support/TextTrim.h"

#include <QStringDecoder>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace IntegrationDecodingFailure {

namespace {

// Offset in UTF-16 units after the first `limit` grapheme clusters of
// `text`, or none when it has at most `limit` of them.
std::optional<qsizetype> graphemeCut(const QString& text, int limit) {
    if (text.size() <= limit)
        return std::nullopt; // never more clusters than code units
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks)
        return text.size() > limit ? std::optional<qsizetype>(limit) : std::nullopt;
    // Borrows the buffer of text without copying it, so unicode must not outlive text.
    const icu::UnicodeString unicode(false, reinterpret_cast<const UChar*>(text.utf16()),
                                     int32_t(text.size()));
    breaks->setText(unicode);
    int32_t position = breaks->first();
    // With limit 1 on "e", a combining accent and "x" (3 units), the loop moves position to 2 and
    // the step after it still finds 3, so the cut is 2. With limit 2 the loop ends at 3, the next
    // step finds nothing and there is no cut.
    for (int counted = 0; counted < limit; ++counted) {
        position = breaks->next();
        if (position == icu::BreakIterator::DONE)
            return std::nullopt;
    }
    if (breaks->next() == icu::BreakIterator::DONE)
        return std::nullopt; // exactly `limit` clusters
    return qsizetype(position);
}

} // namespace

QString describe(const std::exception& error, const QByteArray& body, int limit) {
    Z_TRACE();
    return reason(error) + QStringLiteral(" \u2014 response began: ") + snippet(body, limit);
}

QString reason(const std::exception& error) {
    Z_TRACE();
    if (const auto* decoding = dynamic_cast<const DecodeError*>(&error))
        return decoding->reason();
    return ErrorText::describe(error);
}

QString snippet(const QByteArray& body, int limit) {
    Z_TRACE();
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    // decode does its work when its result becomes a QString, so hasError is meaningful after this
    // line and not before.
    QString text = decoder.decode(body);
    if (decoder.hasError())
        return QString::number(body.size()) + QStringLiteral(" bytes that aren't UTF-8");
    // Done before the trim, so line feeds at either end go away with the spaces.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text = TextTrim::keepingLineBreaks(text);
    const int cutAt = qMax(0, limit);
    if (const auto cut = graphemeCut(text, cutAt))
        return text.left(*cut) + QStringLiteral("\u2026");
    return text;
}

QString path(const QStringList& codingPath) {
    Z_TRACE();
    return DecodeError::pathText(codingPath);
}

} // namespace IntegrationDecodingFailure
