/*
 * Implements checked reads over a parsed JSON tree. parse builds the tree, a reader points into
 * it, and member or optionalMember makes a child reader whose path is one step longer. Conversions
 * test the JSON type first and end in mismatch or corrupted, which throw with the path collected
 * so far. The optional reads go through optionalMember, so null and absent are sorted out in one
 * place.
 */
#include "support/JsonReader.h"

#include <cmath>
#include <limits>

namespace {

// Deeper than any answer needs; a hostile text stops here, not in the stack.
constexpr int maximumDepth = 512;

QString expected(const QString& type, const JsonReader& reader) {
    return QStringLiteral("Expected to decode ") + type + QStringLiteral(" but found ") + reader.foundText() +
           QStringLiteral(" instead.");
}

// The caller must have checked that from + count lies within text. Just the ASCII digits pass, and
// value may hold a partial number on failure: "09" gives 9, "0x" returns false with 0 left in it.
bool digits(QStringView text, qsizetype from, qsizetype count, int& value) {
    value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        value = value * 10 + (c.unicode() - '0');
    }
    return true;
}

} // namespace

nlohmann::json JsonReader::parse(const QByteArray& body) {
    try {
        // The parser calls this as it enters containers and reads values, so a too deep text is
        // stopped midway. The DecodeError thrown here is not a library exception and passes the
        // catch below with its own message.
        const auto limitDepth = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > maximumDepth)
                throw DecodeError::dataCorrupted({}, QStringLiteral("The given data is nested too deeply."));
            return true;
        };
        return nlohmann::json::parse(body.begin(), body.end(), limitDepth);
    } catch (const nlohmann::json::exception&) {
        throw DecodeError::dataCorrupted({}, QStringLiteral("The given data was not valid JSON."));
    }
}

// Stores the address of value and not a copy, so copying a reader costs little more than copying
// its path.
JsonReader::JsonReader(const nlohmann::json& value, QStringList path)
    : m_value(&value), m_path(std::move(path)) {}

QString JsonReader::foundText() const {
    switch (m_value->type()) {
    case nlohmann::json::value_t::null:
        return QStringLiteral("null");
    case nlohmann::json::value_t::object:
        return QStringLiteral("an object");
    case nlohmann::json::value_t::array:
        return QStringLiteral("an array");
    case nlohmann::json::value_t::string:
        return QStringLiteral("a string");
    case nlohmann::json::value_t::boolean:
        return QStringLiteral("a bool");
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        return QStringLiteral("a number");
    default:
        return QStringLiteral("something else");
    }
}

void JsonReader::corrupted(const QString& debugDescription) const {
    throw DecodeError::dataCorrupted(m_path, debugDescription);
}

void JsonReader::mismatch(const QString& expectedType) const {
    // Null gets its own error kind, so a report tells a missing value from a value of another
    // type.
    if (m_value->is_null())
        throw DecodeError::valueNotFound(expectedType, m_path,
                                         QStringLiteral("Expected ") + expectedType +
                                             QStringLiteral(" value but found null instead."));
    throw DecodeError::typeMismatch(expectedType, m_path, expected(expectedType, *this));
}

QString JsonReader::toString() const {
    if (!m_value->is_string())
        mismatch(QStringLiteral("String"));
    return QString::fromStdString(m_value->get_ref<const std::string&>());
}

qint64 JsonReader::toInteger() const {
    if (m_value->is_number_integer()) {
        // The library keeps non-negative integers as unsigned, so a number such as
        // 9223372036854775808 fits there but would turn negative as qint64.
        if (m_value->is_number_unsigned() &&
            m_value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            mismatch(QStringLiteral("Int"));
        return m_value->get<qint64>();
    }
    if (m_value->is_number_float()) {
        const double d = m_value->get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            return qint64(d);
    }
    mismatch(QStringLiteral("Int"));
}

double JsonReader::toDouble() const {
    if (!m_value->is_number())
        mismatch(QStringLiteral("Double"));
    return m_value->get<double>();
}

bool JsonReader::toBool() const {
    if (!m_value->is_boolean())
        mismatch(QStringLiteral("Bool"));
    return m_value->get<bool>();
}

QDateTime JsonReader::toDate() const {
    const QString text = toString();
    if (auto date = parseInternetDate(text))
        return *date;
    corrupted(QStringLiteral("Expected date string to be ISO8601-formatted."));
}

JsonReader JsonReader::toObject() const {
    if (!m_value->is_object())
        mismatch(QStringLiteral("Object"));
    return *this;
}

QList<JsonReader> JsonReader::toArray() const {
    if (!m_value->is_array())
        mismatch(QStringLiteral("Array"));
    QList<JsonReader> elements;
    elements.reserve(qsizetype(m_value->size()));
    qsizetype index = 0;
    for (const nlohmann::json& element : *m_value) {
        // The path is copied for each element and counts from 0, so the second item of "items" has
        // the path "items", "Index 1".
        QStringList path = m_path;
        path.append(QStringLiteral("Index ") + QString::number(index++));
        elements.append(JsonReader(element, std::move(path)));
    }
    return elements;
}

bool JsonReader::contains(const char* key) const {
    // Called just for its throw when this is not an object. A member holding null counts as
    // contained.
    toObject();
    return m_value->contains(key);
}

JsonReader JsonReader::member(const char* key) const {
    toObject();
    const auto it = m_value->find(key);
    const QString name = QString::fromUtf8(key);
    // The error carries the object's path and names the key apart: a missing "login" inside "user"
    // is reported at "user". A member that is found gets the key added to its path.
    if (it == m_value->end())
        throw DecodeError::keyNotFound(
            name, m_path, QStringLiteral("No value associated with key ") + name + QStringLiteral("."));
    QStringList path = m_path;
    path.append(name);
    return JsonReader(*it, std::move(path));
}

std::optional<JsonReader> JsonReader::optionalMember(const char* key) const {
    toObject();
    const auto it = m_value->find(key);
    // Null ends here, so the conversion an optional read then makes cannot report value not found
    // for the member itself.
    if (it == m_value->end() || it->is_null())
        return std::nullopt;
    QStringList path = m_path;
    path.append(QString::fromUtf8(key));
    return JsonReader(*it, std::move(path));
}

// This and the optional reads below convert whatever optionalMember lets through: null gives none,
// while {"id":"x"} read by optionalInteger throws a type mismatch at "id".
std::optional<QString> JsonReader::optionalString(const char* key) const {
    if (auto value = optionalMember(key))
        return value->toString();
    return std::nullopt;
}

std::optional<qint64> JsonReader::optionalInteger(const char* key) const {
    if (auto value = optionalMember(key))
        return value->toInteger();
    return std::nullopt;
}

std::optional<double> JsonReader::optionalNumber(const char* key) const {
    if (auto value = optionalMember(key))
        return value->toDouble();
    return std::nullopt;
}

std::optional<bool> JsonReader::optionalBoolean(const char* key) const {
    if (auto value = optionalMember(key))
        return value->toBool();
    return std::nullopt;
}

std::optional<QDateTime> JsonReader::optionalDate(const char* key) const {
    if (auto value = optionalMember(key))
        return value->toDate();
    return std::nullopt;
}

std::optional<JsonReader> JsonReader::optionalObject(const char* key) const {
    if (auto value = optionalMember(key))
        return value->toObject();
    return std::nullopt;
}

std::optional<QList<JsonReader>> JsonReader::optionalArray(const char* key) const {
    if (auto value = optionalMember(key))
        return value->toArray();
    return std::nullopt;
}

std::optional<QDateTime> JsonReader::parseInternetDate(const QString& text) {
    // 2024-01-31T09:05:00Z or 2024-01-31T09:05:00+02:00
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    int year, month, day, hour, minute, second;
    // The length check above makes these fixed positions valid, and positions 0 to 18 are laid out
    // the same in both forms. A fraction such as 00.123Z makes 24 characters and was already
    // turned away.
    if (!digits(text, 0, 4, year) || text[4] != QLatin1Char('-') || !digits(text, 5, 2, month) ||
        text[7] != QLatin1Char('-') || !digits(text, 8, 2, day) || text[10] != QLatin1Char('T') ||
        !digits(text, 11, 2, hour) || text[13] != QLatin1Char(':') || !digits(text, 14, 2, minute) ||
        text[16] != QLatin1Char(':') || !digits(text, 17, 2, second))
        return std::nullopt;
    int offsetSeconds = 0;
    if (text.size() == 20) {
        if (text[19] != QLatin1Char('Z'))
            return std::nullopt;
    } else {
        int offsetHours, offsetMinutes;
        const QChar sign = text[19];
        if ((sign != QLatin1Char('+') && sign != QLatin1Char('-')) || !digits(text, 20, 2, offsetHours) ||
            text[22] != QLatin1Char(':') || !digits(text, 23, 2, offsetMinutes) || offsetHours > 23 ||
            offsetMinutes > 59)
            return std::nullopt;
        // For +02:00 this is 7200, so 09:05:00+02:00 becomes 07:05:00 UTC; for -05:30 it is
        // -19800.
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (sign == QLatin1Char('-') ? -1 : 1);
    }
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // Digits alone can still name no real day or time, such as February 30 or second 60.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds).toUTC();
}
