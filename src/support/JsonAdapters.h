/*
 * Lets nlohmann::json convert QString, QDateTime and std::optional as if they were its own types,
 * and adds lenient helpers in Json. The adapters throw the library's type error on a value of the
 * wrong type, while Json::string and Json::integer answer none instead.
 */
#pragma once

// nlohmann::json adapters for the Qt types that wire formats carry.

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace nlohmann {

template <> struct adl_serializer<QString> {
    static void to_json(json& j, const QString& value) { j = value.toStdString(); }
    static void from_json(const json& j, QString& value) {
        value = QString::fromStdString(j.get<std::string>());
    }
};

// ISO 8601 with milliseconds, UTC.
template <> struct adl_serializer<QDateTime> {
    static void to_json(json& j, const QDateTime& value) {
        j = value.toUTC().toString(Qt::ISODateWithMs).toStdString();
    }
    static void from_json(const json& j, QDateTime& value) {
        value = QDateTime::fromString(QString::fromStdString(j.get<std::string>()), Qt::ISODateWithMs);
        // Text the millisecond format rejects gets a second try as plain ISO 8601. When both fail,
        // the error is the library's own type error, so a caller catches it like a wrong JSON
        // type.
        if (!value.isValid())
            value = QDateTime::fromString(QString::fromStdString(j.get<std::string>()), Qt::ISODate);
        if (!value.isValid())
            throw json::type_error::create(302, "invalid date: " + j.get<std::string>(), &j);
    }
};

template <typename T> struct adl_serializer<std::optional<T>> {
    static void to_json(json& j, const std::optional<T>& value) {
        if (value)
            j = *value;
        else
            j = nullptr;
    }
    static void from_json(const json& j, std::optional<T>& value) {
        // Null is the one value read as none; a wrong type still throws from get.
        if (j.is_null())
            value.reset();
        else
            value = j.get<T>();
    }
};

} // namespace nlohmann

namespace Json {

// The text of a string member, or none when absent or not a string.
inline std::optional<QString> string(const nlohmann::json& object, const char* key) {
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// A member that is an integer (or an integral double), or none.
inline std::optional<qint64> integer(const nlohmann::json& object, const char* key) {
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_number_float()) {
        const double d = it->get<double>();
        // Truncates and converts back: 12.0 gives 12 and is accepted, 12.5 gives 12, which
        // differs, and falls through to none.
        if (d == double(qint64(d)))
            return qint64(d);
    }
    return std::nullopt;
}

inline QString dump(const nlohmann::json& value) {
    // Written on one line with non-ASCII text kept as it is; bytes that are not UTF-8 become the
    // replacement character instead of an exception.
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace Json
