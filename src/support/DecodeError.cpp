/*
 * Builds decoding errors of four kinds and words them. The named factories are the way in: each
 * fills the fields its kind uses, leaves the others empty and calls the private constructor. One
 * function words the reason both for what(), fixed at construction, and for reason(), which builds
 * it again from the stored fields.
 */
#include "support/DecodeError.h"

namespace {

// Only malformed values show the debug text; for the other kinds it is reachable through
// debugDescription() alone.
QString reasonText(DecodeError::Kind kind, const QString& type, const QString& key, const QStringList& path,
                   const QString& debug) {
    const QString where = DecodeError::pathText(path);
    switch (kind) {
    case DecodeError::Kind::TypeMismatch:
        return QStringLiteral("expected ") + type + QStringLiteral(" at ") + where;
    case DecodeError::Kind::ValueNotFound:
        return QStringLiteral("required ") + type + QStringLiteral(" was null at ") + where;
    case DecodeError::Kind::KeyNotFound:
        return QStringLiteral("missing key '") + key + QStringLiteral("' at ") + where;
    case DecodeError::Kind::DataCorrupted:
        return QStringLiteral("malformed value at ") + where + QStringLiteral(": ") + debug;
    }
    return debug;
}

} // namespace

// The base class is initialised before the members, so the message is built while the parameters
// are still whole; the moves that empty them come after.
DecodeError::DecodeError(Kind kind, QString expectedType, QString missingKey, QStringList path, QString debug)
    : std::runtime_error(reasonText(kind, expectedType, missingKey, path, debug).toStdString()), m_kind(kind),
      m_expectedType(std::move(expectedType)), m_missingKey(std::move(missingKey)),
      m_codingPath(std::move(path)), m_debugDescription(std::move(debug)) {}

DecodeError DecodeError::typeMismatch(const QString& expectedType, const QStringList& path,
                                      const QString& debugDescription) {
    return DecodeError(Kind::TypeMismatch, expectedType, QString(), path, debugDescription);
}

DecodeError DecodeError::valueNotFound(const QString& expectedType, const QStringList& path,
                                       const QString& debugDescription) {
    return DecodeError(Kind::ValueNotFound, expectedType, QString(), path, debugDescription);
}

DecodeError DecodeError::keyNotFound(const QString& key, const QStringList& path,
                                     const QString& debugDescription) {
    return DecodeError(Kind::KeyNotFound, QString(), key, path, debugDescription);
}

DecodeError DecodeError::dataCorrupted(const QStringList& path, const QString& debugDescription) {
    return DecodeError(Kind::DataCorrupted, QString(), QString(), path, debugDescription);
}

QString DecodeError::pathText(const QStringList& codingPath) {
    // The parts "items", "Index 2" and "id" become "items.Index 2.id"; a dot inside a key is not
    // escaped, so the text is for reading, not for splitting again.
    const QString joined = codingPath.join(QLatin1Char('.'));
    return joined.isEmpty() ? QStringLiteral("the response root") : joined;
}

QString DecodeError::reason() const {
    return reasonText(m_kind, m_expectedType, m_missingKey, m_codingPath, m_debugDescription);
}
