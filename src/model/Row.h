#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace SQLite {
class Statement;
}

// The stored values of one row, read by column name.
class Row {
public:
    explicit Row(SQLite::Statement& statement) : m_statement(statement) {}

    qint64 rowId() const;
    QString text(const char* column) const;
    std::optional<QString> optionalText(const char* column) const;
    qint64 integer(const char* column) const;
    std::optional<qint64> optionalInteger(const char* column) const;
    double real(const char* column) const;
    std::optional<double> optionalReal(const char* column) const;
    bool boolean(const char* column) const;
    QDateTime date(const char* column) const;
    std::optional<QDateTime> optionalDate(const char* column) const;
    // The stored UTF-8 of a text column as it is, valid until the next row.
    std::optional<std::string_view> optionalUtf8(const char* column) const;
    QByteArray bytes(const char* column) const;
    std::optional<QByteArray> optionalBytes(const char* column) const;
    QStringList list(const char* column) const;
    // The row id a foreign key holds, 0 when NULL.
    qint64 reference(const char* column) const;

private:
    int index(const char* column) const;
    SQLite::Statement& m_statement;
    // The indexes asked for, by the address of the column's name: a query's
    // rows are read one after another by the same literals, and a lookup by
    // name costs more than reading the value.
    static constexpr size_t cachedColumns = 16;
    mutable std::array<std::pair<const char*, int>, cachedColumns> m_indexes{};
    mutable size_t m_cached = 0;
};
