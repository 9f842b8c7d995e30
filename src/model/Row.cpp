/*
 * Reads the statement's current row by column name and converts SQLite values to Qt types. Each
 * read finds its column through index(); the optional readers turn NULL into nullopt, and the
 * plain ones build on them with an empty value or 0 in its place. A Row holds only a reference to
 * the statement, so it shows whichever row that has stepped to and must not outlive it.
 */
#include "model/Row.h"

#include "model/SqlValue.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

int Row::index(const char* column) const {
    // Compares addresses, not text. The same name at another address merely takes a second slot,
    // but a buffer reused for a different name would get the first name's index, so callers should
    // pass literals.
    for (size_t i = 0; i < m_cached; ++i)
        if (m_indexes[i].first == column)
            return m_indexes[i].second;
    // An unknown name throws here, before anything is cached.
    const int found = m_statement.getColumnIndex(column);
    // Once the 16 slots are full nothing is evicted; further columns are looked up by name each
    // time.
    if (m_cached < cachedColumns)
        m_indexes[m_cached++] = {column, found};
    return found;
}

qint64 Row::rowId() const {
    return m_statement.getColumn(index("id")).getInt64();
}

QString Row::text(const char* column) const {
    return optionalText(column).value_or(QString());
}

std::optional<QString> Row::optionalText(const char* column) const {
    SQLite::Column value = m_statement.getColumn(index(column));
    if (value.isNull())
        return std::nullopt;
    // The explicit byte count keeps text with an embedded NUL whole.
    return QString::fromUtf8(static_cast<const char*>(value.getBlob()), value.getBytes());
}

std::optional<std::string_view> Row::optionalUtf8(const char* column) const {
    SQLite::Column value = m_statement.getColumn(index(column));
    if (value.isNull())
        return std::nullopt;
    return std::string_view(static_cast<const char*>(value.getBlob()), size_t(value.getBytes()));
}

qint64 Row::integer(const char* column) const {
    return optionalInteger(column).value_or(0);
}

std::optional<qint64> Row::optionalInteger(const char* column) const {
    SQLite::Column value = m_statement.getColumn(index(column));
    if (value.isNull())
        return std::nullopt;
    return value.getInt64();
}

double Row::real(const char* column) const {
    return optionalReal(column).value_or(0);
}

std::optional<double> Row::optionalReal(const char* column) const {
    SQLite::Column value = m_statement.getColumn(index(column));
    if (value.isNull())
        return std::nullopt;
    return value.getDouble();
}

bool Row::boolean(const char* column) const {
    return integer(column) != 0;
}

QDateTime Row::date(const char* column) const {
    // NULL arrives here as 0 and so cannot be told from a stored 0; optionalDate keeps the two
    // apart.
    return SqlValue::toDate(integer(column));
}

std::optional<QDateTime> Row::optionalDate(const char* column) const {
    if (auto ms = optionalInteger(column))
        return SqlValue::toDate(*ms);
    return std::nullopt;
}

QByteArray Row::bytes(const char* column) const {
    return optionalBytes(column).value_or(QByteArray());
}

std::optional<QByteArray> Row::optionalBytes(const char* column) const {
    SQLite::Column value = m_statement.getColumn(index(column));
    if (value.isNull())
        return std::nullopt;
    // This constructor copies the bytes, so the result outlives the row, unlike the view from
    // optionalUtf8.
    return QByteArray(static_cast<const char*>(value.getBlob()), value.getBytes());
}

QStringList Row::list(const char* column) const {
    return SqlValue::toList(text(column));
}

qint64 Row::reference(const char* column) const {
    // AUTOINCREMENT ids start at 1, so 0 names no row.
    return integer(column);
}
