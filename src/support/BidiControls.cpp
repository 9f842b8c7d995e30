/*
 * Looks for bidirectional controls in a name and, on finding one, rewrites the whole name as
 * quoted printable ASCII; quotes or accented letters alone change nothing.
 */
#include "support/BidiControls.h"

namespace BidiControls {

bool isControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
           c == 0x061C;
}

bool contains(const QString& text) {
    // Every control lies in the Basic Multilingual Plane: no surrogate is one.
    for (const QChar c : text)
        if (isControl(c.unicode()))
            return true;
    return false;
}

QString shownName(const QString& name) {
    if (!contains(name))
        return name;
    QString quoted(QLatin1Char('"'));
    for (const char byte : name.toUtf8()) {
        // Where char is signed, 0xE2 would be negative and uint(b) below would print far more than
        // three digits.
        const auto b = static_cast<unsigned char>(byte);
        switch (b) {
        case '"':
            quoted += QStringLiteral("\\\"");
            break;
        case '\\':
            quoted += QStringLiteral("\\\\");
            break;
        case '\t':
            quoted += QStringLiteral("\\t");
            break;
        case '\n':
            quoted += QStringLiteral("\\n");
            break;
        default:
            // U+202E is E2 80 AE in UTF-8 and becomes \342\200\256; zero-padding keeps a digit
            // that follows out of the escape.
            if (b < 0x20 || b >= 0x7F)
                quoted += QLatin1Char('\\') + QStringLiteral("%1").arg(uint(b), 3, 8, QLatin1Char('0'));
            else
                quoted += QLatin1Char(char(b));
        }
    }
    return quoted + QLatin1Char('"');
}

} // namespace BidiControls
