#pragma once

// Typed reads of a JSON answer that say where they failed.
//
// A reader is a value of the answer and its coding path. Reading a member
// that is absent throws DecodeError key-not-found at the object's path; a
// null where a value is required throws value-not-found, a value of another
// type type-mismatch, both at the member's path. Optional reads take an
// absent member and null alike as none, but still reject a wrong type.
// Callers read members in the order their format lists them, so the first
// failure is the one reported.
//
//     const nlohmann::json body = JsonReader::parse(bytes);
//     const JsonReader root(body);
//     user.login = root.string("login");
//     for (const JsonReader& item : root.array("items"))
//         ...
//
// Type names in errors: String, Int, Double, Bool, Array, Object. An Int is
// a 64-bit integer; 12.0 is read as 12, 12.5 is a type mismatch.

#include "support/DecodeError.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

class JsonReader {
public:
    // Parses a whole answer; anything that is not one JSON text (or is nested
    // deeper than any answer needs) is data corrupted at the root.
    static nlohmann::json parse(const QByteArray& body);

    // `value` must outlive the reader and every reader taken from it.
    explicit JsonReader(const nlohmann::json& value, QStringList path = {});

    const nlohmann::json& value() const { return *m_value; }
    const QStringList& path() const { return m_path; }
    bool isNull() const { return m_value->is_null(); }

    // This value as one type.
    QString toString() const;
    qint64 toInteger() const;
    double toDouble() const;
    bool toBool() const;
    // An internet date: "YYYY-MM-DDTHH:MM:SS" then "Z" or "±hh:mm", no
    // fractional seconds; returned in UTC.
    QDateTime toDate() const;
    // Checks that this value is an object and returns it.
    JsonReader toObject() const;
    // The elements of an array, each with "Index N" added to the path.
    QList<JsonReader> toArray() const;

    // Members of this object. Throws type mismatch (Object) when this value
    // is not an object.
    bool contains(const char* key) const;
    // The member, which may be null; key not found when absent.
    JsonReader member(const char* key) const;
    // The member, or none when absent or null.
    std::optional<JsonReader> optionalMember(const char* key) const;

    QString string(const char* key) const { return member(key).toString(); }
    qint64 integer(const char* key) const { return member(key).toInteger(); }
    double number(const char* key) const { return member(key).toDouble(); }
    bool boolean(const char* key) const { return member(key).toBool(); }
    QDateTime date(const char* key) const { return member(key).toDate(); }
    JsonReader object(const char* key) const { return member(key).toObject(); }
    QList<JsonReader> array(const char* key) const { return member(key).toArray(); }

    std::optional<QString> optionalString(const char* key) const;
    std::optional<qint64> optionalInteger(const char* key) const;
    std::optional<double> optionalNumber(const char* key) const;
    std::optional<bool> optionalBoolean(const char* key) const;
    std::optional<QDateTime> optionalDate(const char* key) const;
    std::optional<JsonReader> optionalObject(const char* key) const;
    std::optional<QList<JsonReader>> optionalArray(const char* key) const;

    // Throws data corrupted at this value's path, for checks of the caller's
    // own (an unknown enumeration value, a text out of format).
    [[noreturn]] void corrupted(const QString& debugDescription) const;
    // Throws type mismatch at this value's path naming a caller's own type.
    [[noreturn]] void mismatch(const QString& expectedType) const;

    // "a string", "a number", "an object", …: what this value is, for texts.
    QString foundText() const;

    // The strict internet-date parser of toDate(); none when out of format.
    static std::optional<QDateTime> parseInternetDate(const QString& text);

private:
    const nlohmann::json* m_value;
    QStringList m_path;
};
