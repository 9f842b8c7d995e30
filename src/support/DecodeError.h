#pragma once

// The failure of reading a JSON answer into a value: where in the answer it
// happened (the coding path, root first; an array position is "Index N") and
// what was wrong, in one of four kinds.

#include <QString>
#include <QStringList>

#include <stdexcept>

class DecodeError : public std::runtime_error {
public:
    enum class Kind {
        TypeMismatch,  // a value of another type than expected
        ValueNotFound, // null where a value was required
        KeyNotFound,   // the object at the path lacks the key
        DataCorrupted, // unreadable at the path (not JSON, a value out of range, …)
    };

    static DecodeError typeMismatch(const QString& expectedType, const QStringList& path,
                                    const QString& debugDescription);
    static DecodeError valueNotFound(const QString& expectedType, const QStringList& path,
                                     const QString& debugDescription);
    static DecodeError keyNotFound(const QString& key, const QStringList& path,
                                   const QString& debugDescription);
    static DecodeError dataCorrupted(const QStringList& path, const QString& debugDescription);

    Kind kind() const { return m_kind; }
    // The expected type's short name ("String", "Int", "Double", "Bool",
    // "Array", "Object" or a caller's own); empty for the other kinds.
    const QString& expectedType() const { return m_expectedType; }
    // The missing key (key not found only).
    const QString& missingKey() const { return m_missingKey; }
    const QStringList& codingPath() const { return m_codingPath; }
    const QString& debugDescription() const { return m_debugDescription; }

    // The path joined by ".", or "the response root" when that is empty.
    static QString pathText(const QStringList& codingPath);
    // The one-line reason: "expected T at P", "required T was null at P",
    // "missing key 'K' at P" or "malformed value at P: debug". Also what().
    QString reason() const;

private:
    DecodeError(Kind kind, QString expectedType, QString missingKey, QStringList path, QString debug);

    Kind m_kind;
    QString m_expectedType;
    QString m_missingKey;
    QStringList m_codingPath;
    QString m_debugDescription;
};
