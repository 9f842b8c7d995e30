#pragma once

// One value as it travels to and from SQLite: absent (NULL), an integer, a
// real, a text or bytes. Dates travel as milliseconds since 1970 (UTC), flags
// as 0/1, text lists as a JSON array text.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

struct PersistentIdentifier;

class SqlValue {
public:
    using Storage = std::variant<std::monostate, qint64, double, QString, QByteArray>;

    SqlValue() = default;
    SqlValue(std::nullopt_t) {}
    SqlValue(qint64 value) : m_value(value) {}
    SqlValue(int value) : m_value(qint64(value)) {}
    SqlValue(bool value) : m_value(qint64(value ? 1 : 0)) {}
    SqlValue(double value) : m_value(value) {}
    SqlValue(const QString& value) : m_value(value) {}
    SqlValue(const char* value) : m_value(QString::fromUtf8(value)) {}
    SqlValue(const QByteArray& value) : m_value(value) {}
    SqlValue(const QDateTime& value);
    SqlValue(const QStringList& value);
    // The row id of a stored object (NULL when the identifier is not valid).
    SqlValue(const PersistentIdentifier& value);
    template <typename T> SqlValue(const std::optional<T>& value) {
        if (value)
            *this = SqlValue(*value);
    }

    const Storage& storage() const { return m_value; }
    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }

    friend bool operator==(const SqlValue&, const SqlValue&) = default;

    static qint64 fromDate(const QDateTime& date);
    static QDateTime toDate(qint64 milliseconds);
    static QString fromList(const QStringList& list);
    static QStringList toList(const QString& json);

private:
    Storage m_value;
};
