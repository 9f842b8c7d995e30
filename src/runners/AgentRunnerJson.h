#pragma once

// Lenient reading of the agents' JSON lines: a value of another type than
// the one asked for counts as absent, and nothing here throws.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>

namespace AgentRunnerJson {

using json = nlohmann::json;

// Agents' JSON is parsed no deeper than this: far beyond any real tool
// input, and shallow enough that copying, writing or freeing the value
// cannot exhaust the stack.
inline constexpr int kMaxDepth = 512;

// The text as JSON, or none when it does not parse or nests deeper than
// kMaxDepth (logged: such a line is skipped as malformed).
std::optional<json> parse(const char* begin, const char* end);
inline std::optional<json> parse(const QByteArray& text) {
    return parse(text.constData(), text.constData() + text.size());
}

// The line as a JSON object, or none (not JSON, too deep, or not an object).
std::optional<json> parseObject(const QByteArray& line);

inline const json* member(const json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

inline const json* objectMember(const json& object, const char* key) {
    const json* value = member(object, key);
    return value && value->is_object() ? value : nullptr;
}

inline bool isArrayOfObjects(const json& value) {
    if (!value.is_array())
        return false;
    for (const json& element : value)
        if (!element.is_object())
            return false;
    return true;
}

// An array member whose elements are all objects.
inline const json* objectArrayMember(const json& object, const char* key) {
    const json* value = member(object, key);
    return value && isArrayOfObjects(*value) ? value : nullptr;
}

inline std::optional<QString> string(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

inline bool boolean(const json& object, const char* key) {
    const json* value = member(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

// A whole number, or none.
inline std::optional<qint64> integer(const json& value) {
    if (value.is_number_unsigned())
        return value.get<quint64>() <= quint64(std::numeric_limits<qint64>::max())
                   ? std::optional<qint64>(qint64(value.get<quint64>()))
                   : std::nullopt;
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == double(qint64(d)))
            return qint64(d);
    }
    return std::nullopt;
}

// Compact JSON of a value, or none when it cannot be written.
inline std::optional<QByteArray> encode(const json& value) {
    try {
        return QByteArray::fromStdString(value.dump());
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// The "text" strings of an array's elements, joined by line feeds; none when
// no element has one.
inline std::optional<QString> joinedTexts(const json& array) {
    QStringList texts;
    bool any = false;
    for (const json& element : array) {
        if (std::optional<QString> text = string(element, "text")) {
            texts << *text;
            any = true;
        }
    }
    if (!any)
        return std::nullopt;
    return texts.join(QLatin1Char('\n'));
}

// A string as it is, or the joined texts of an array of objects; else none.
inline std::optional<QString> stringOrJoinedTexts(const json* value) {
    if (!value)
        return std::nullopt;
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>());
    if (isArrayOfObjects(*value))
        return joinedTexts(*value);
    return std::nullopt;
}

// An object member written back as compact JSON (a tool's arguments); none
// when absent, not an object, or not writable.
inline std::optional<QByteArray> encodedObjectMember(const json& object, const char* key) {
    const json* value = objectMember(object, key);
    return value ? encode(*value) : std::nullopt;
}

} // namespace AgentRunnerJson
