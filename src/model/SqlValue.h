#pragma once

// One value as it travels to and from SQLite: absent (NULL), an integer, a
// real, a text or bytes. Dates travel as milliseconds since 1970 (UTC), flags
// as 0/1, text lists as a JSON array text.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

struct PersistentIdentifier;

class SqlValue {
public:
    // A tagged value rather than a std::variant: g++ 12 reports variants of
    // Qt types as maybe uninitialized in optimized builds (a false warning).
    enum class Type { null, integer, real, text, bytes };

    SqlValue() = default;
    SqlValue(std::nullopt_t) {}
    SqlValue(qint64 value) : m_type(Type::integer), m_integer(value) {}
    SqlValue(int value) : SqlValue(qint64(value)) {}
    SqlValue(bool value) : SqlValue(qint64(value ? 1 : 0)) {}
    SqlValue(double value) : m_type(Type::real), m_real(value) {}
    SqlValue(const QString& value) : m_type(Type::text), m_text(value) {}
    SqlValue(const char* value) : SqlValue(QString::fromUtf8(value)) {}
    SqlValue(const QByteArray& value) : m_type(Type::bytes), m_bytes(value) {}
    SqlValue(const QDateTime& value);
    SqlValue(const QStringList& value);
    // A JSON array of the numbers, for "IN (SELECT value FROM json_each(?))".
    SqlValue(const QList<qint64>& value);
    // The row id of a stored object (NULL when the identifier is not valid).
    SqlValue(const PersistentIdentifier& value);
    template <typename T> SqlValue(const std::optional<T>& value) {
        if (value)
            *this = SqlValue(*value);
    }

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::null; }
    qint64 integer() const { return m_integer; }
    double real() const { return m_real; }
    const QString& text() const { return m_text; }
    const QByteArray& bytes() const { return m_bytes; }

    friend bool operator==(const SqlValue& a, const SqlValue& b) {
        if (a.m_type != b.m_type)
            return false;
        switch (a.m_type) {
        case Type::null:
            return true;
        case Type::integer:
            return a.m_integer == b.m_integer;
        case Type::real:
            return a.m_real == b.m_real;
        case Type::text:
            return a.m_text == b.m_text;
        case Type::bytes:
            return a.m_bytes == b.m_bytes;
        }
        return false;
    }

    static qint64 fromDate(const QDateTime& date);
    static QDateTime toDate(qint64 milliseconds);
    static QString fromList(const QStringList& list);
    static QStringList toList(const QString& json);

private:
    Type m_type = Type::null;
    qint64 m_integer = 0;
    double m_real = 0;
    QString m_text;
    QByteArray m_bytes;
};
