/*
 * Writes a list of changed files as JSON bytes and reads it back. encodeList and decodeList handle
 * the array and leave each element to to_json and from_json. The reading helpers report a bad
 * member by throwing nlohmann exceptions, which decodeList catches, so one unreadable file makes
 * the whole list none rather than a shorter list.
 */
#include "integrations/GithubPullFilePayload.h"

#include "support/JsonAdapters.h"
#include "support/Log.h"

#include <nlohmann/json.hpp>

namespace {

// Deeper than any stored list needs; stops a hostile text early.
constexpr int maximumDepth = 512;

// Null counts as missing. The result refers into `object` and must not outlive it. The ids 403 and
// 302 used here are nlohmann's own for a missing key and a wrong type.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        throw nlohmann::json::out_of_range::create(403, std::string("missing member ") + key, &object);
    return *it;
}

QString text(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = member(object, key);
    if (!value.is_string())
        throw nlohmann::json::type_error::create(302, std::string(key) + " is not a string", &value);
    return QString::fromStdString(value.get<std::string>());
}

// Absence is settled here, so the call to text can fail on the type alone: a null patch gives
// none, a patch of 5 throws.
std::optional<QString> optionalText(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return text(object, key);
}

qint64 integer(const nlohmann::json& object, const char* key) {
    // Called just for its exception: once it passes, a failure below means a wrong type and not a
    // missing member.
    member(object, key);
    if (auto value = Json::integer(object, key))
        return *value;
    throw nlohmann::json::type_error::create(302, std::string(key) + " is not an integer", &object);
}

} // namespace

// An empty patch is still written, as "", and so stays distinct from a file without one.
void to_json(nlohmann::json& json, const GithubPullFilePayload& file) {
    json = nlohmann::json::object();
    json["filename"] = file.filename;
    json["status"] = file.status;
    json["additions"] = file.additions;
    json["deletions"] = file.deletions;
    if (file.patch)
        json["patch"] = *file.patch;
    if (file.previousFilename)
        json["previous_filename"] = *file.previousFilename;
}

// A throw midway leaves `file` partly filled; decodeList is unaffected, since its elements are
// built as temporaries.
void from_json(const nlohmann::json& json, GithubPullFilePayload& file) {
    if (!json.is_object())
        throw nlohmann::json::type_error::create(302, "a file is not an object", &json);
    file.filename = text(json, "filename");
    file.status = text(json, "status");
    file.additions = integer(json, "additions");
    file.deletions = integer(json, "deletions");
    file.patch = optionalText(json, "patch");
    file.previousFilename = optionalText(json, "previous_filename");
}

QByteArray GithubPullFilePayload::encodeList(const QList<GithubPullFilePayload>& files) {
    Z_TRACE();
    // Starts as an array, not as a default null value, so that no files gives "[]".
    nlohmann::json array = nlohmann::json::array();
    for (const GithubPullFilePayload& file : files)
        array.push_back(file);
    // An indent of -1 keeps the text on one line. With `replace`, invalid UTF-8 becomes the
    // replacement character, where the default handler would throw.
    return QByteArray::fromStdString(array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<QList<GithubPullFilePayload>> GithubPullFilePayload::decodeList(const QByteArray& data) {
    Z_TRACE();
    try {
        const auto limitDepth = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > maximumDepth)
                throw nlohmann::json::out_of_range::create(406, "nested too deeply", nullptr);
            // True keeps the parsed value; false would make the parser drop it.
            return true;
        };
        // Empty or cut-off bytes throw a parse error here, as does the depth limit, and both end
        // in the catch below.
        const nlohmann::json json = nlohmann::json::parse(data.begin(), data.end(), limitDepth);
        if (!json.is_array())
            return std::nullopt;
        QList<GithubPullFilePayload> files;
        files.reserve(qsizetype(json.size()));
        for (const nlohmann::json& element : json)
            files.append(element.get<GithubPullFilePayload>());
        return files;
    } catch (const nlohmann::json::exception& error) {
        Z_LOG_DEBUG(QStringLiteral("unreadable file list: ") + QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}
