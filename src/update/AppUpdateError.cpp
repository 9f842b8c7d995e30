/*
 * Turns an error's kind and its one or two carried texts into the sentence the user reads. The
 * constructor builds that sentence once and keeps it as UTF-8 for what(), while description()
 * composes it anew from the same fields. The carried texts are inserted as they are, except
 * digests, which are shortened.
 */
#include "update/AppUpdateError.h"

namespace {

// The first 12 characters (code points, so a pair is never cut), then "…".
QString cut(const QString& text) {
    const QList<uint> codePoints = text.toUcs4();
    const qsizetype count = std::min<qsizetype>(codePoints.size(), 12);
    // The ellipsis is added even when nothing was cut: a 64-digit digest shows 12 digits and "…",
    // and "abc" becomes "abc…".
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), count) +
           QChar(0x2026);
}

} // namespace

AppUpdateError::AppUpdateError(Kind kind, QString first, QString second)
    : m_kind(kind), m_first(std::move(first)), m_second(std::move(second)) {
    // Built here because what() is noexcept and returns a pointer, which needs a string that lives
    // as long as the error. description() reads the three members set above.
    m_what = description().toStdString();
}

QString AppUpdateError::description() const {
    // Without a default case, the compiler can warn when a new Kind has no text here.
    switch (m_kind) {
    case Kind::feedUnreachable:
        // Here and in the similar cases the carried text follows a finished sentence, so it should
        // be a sentence itself.
        return QStringLiteral("Could not reach the update server. ") + m_first;
    case Kind::downloadFailed:
        return QStringLiteral("The download failed. ") + m_first;
    case Kind::digestMismatch:
        return QStringLiteral("The download does not match its checksum (expected ") + cut(m_first) +
               QStringLiteral(", got ") + cut(m_second) + QStringLiteral("). Zorvan did not install it.");
    case Kind::extractionFailed:
        return QStringLiteral("The download could not be unpacked. ") + m_first;
    case Kind::identityMismatch:
        return QStringLiteral("The downloaded app is not Zorvan. ") + m_first;
    case Kind::signatureInvalid:
        return QStringLiteral("The downloaded app is not signed by Zorvan's developer certificate. ") +
               m_first;
    case Kind::downgradeRefused:
        return QStringLiteral("The update server offered build ") + m_first +
               QStringLiteral(", older than the running build ") + m_second +
               QStringLiteral(". Zorvan did not install it.");
    case Kind::bundleNotWritable:
        // An empty second text means no particular reason was given, and the general advice about
        // a writable place is shown instead.
        if (!m_second.isEmpty())
            return QStringLiteral("Zorvan cannot replace itself at ") + m_first + QStringLiteral(": ") +
                   m_second;
        return QStringLiteral("Zorvan cannot replace itself at ") + m_first +
               QStringLiteral(
                   ". Run Zorvan from its release folder in a place you can write to, and try again.");
    case Kind::handoffFailed:
        return QStringLiteral("The installer could not start. ") + m_first;
    case Kind::feedMalformed:
        return QStringLiteral("The update server sent something Zorvan could not read.");
    case Kind::bundleNotFound:
        return QStringLiteral("The download contained no Zorvan app.");
    case Kind::manifestRefused:
        return QStringLiteral(
                   "The downloaded update is signed, but its file list is not one Zorvan installs. ") +
               m_first + QStringLiteral(" Keep using this version until a corrected release is offered.");
    }
    return {};
}
