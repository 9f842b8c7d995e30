/*
 * Decodes the text of models_cache.json into entries, then filters and sorts them into model
 * records. Decoding is strict: one malformed entry throws and discards the whole cache. loadCache
 * turns that, like a missing or unreadable file, into an empty optional, so probedModels needs
 * only one fallback, which also covers a cache that lists no model.
 */
#include "runners/CodexModelsSource.h"

#include "runners/CodexBuiltInModels.h"
#include "support/CodexHome.h"
#include "support/Log.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace CodexModelsSource {

namespace {

using nlohmann::json;

// The cache's member names are snake case; camel-case names are accepted as
// they are (a name without an underscore is left unchanged).
std::string camelCased(const std::string& key) {
    // Returning early keeps "displayName" as it is; the loop below would lower its capital.
    if (key.find('_') == std::string::npos)
        return key;
    // Leading and trailing underscores are kept and those between words dropped:
    // "supported_reasoning_levels" becomes "supportedReasoningLevels", and "_default__level_"
    // becomes "_defaultLevel_".
    const size_t first = key.find_first_not_of('_');
    if (first == std::string::npos)
        return key;
    const size_t last = key.find_last_not_of('_');
    std::string out = key.substr(0, first);
    bool firstWord = true;
    size_t pos = first;
    while (pos <= last) {
        size_t end = key.find('_', pos);
        // The last word must stop before the trailing underscores, which are appended after the
        // loop.
        if (end == std::string::npos || end > last)
            end = last + 1;
        std::string word = key.substr(pos, end - pos);
        if (!word.empty()) {
            for (size_t i = 0; i < word.size(); ++i) {
                const bool upper = !firstWord && i == 0;
                // The casts matter because toupper and tolower are undefined for negative char
                // values.
                word[i] = char(upper ? std::toupper(static_cast<unsigned char>(word[i]))
                                     : std::tolower(static_cast<unsigned char>(word[i])));
            }
            out += word;
            firstWord = false;
        }
        pos = end + 1;
    }
    out += key.substr(last + 1);
    return out;
}

// The member whose converted name is `field`, or null when absent or null.
const json* member(const json& object, const char* field) {
    // The object must be a JSON object, since key() throws for other values; callers check that
    // first. The first matching key decides, even when its value is null and another spelling of
    // the name follows.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (camelCased(it.key()) == field)
            return it->is_null() ? nullptr : &*it;
    return nullptr;
}

// The path tells where the problem lies, as in "models[2].slug: missing".
[[noreturn]] void fail(const std::string& path, const std::string& problem) {
    throw std::runtime_error(path + ": " + problem);
}

std::optional<QString> optionalString(const json& object, const char* field, const std::string& path) {
    const json* value = member(object, field);
    if (!value)
        return std::nullopt;
    // Only an absent or null member counts as not given; a value of another type is an error.
    if (!value->is_string())
        fail(path + "." + field, "expected a string");
    return QString::fromStdString(value->get<std::string>());
}

QString requiredString(const json& object, const char* field, const std::string& path) {
    auto value = optionalString(object, field, path);
    if (!value)
        fail(path + "." + field, "missing");
    return *value;
}

std::optional<qint64> optionalInteger(const json& object, const char* field, const std::string& path) {
    const json* value = member(object, field);
    if (!value)
        return std::nullopt;
    if (value->is_number_integer())
        return value->get<qint64>();
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // A float is accepted when it is whole: 3.0 gives 3, while 3.5 fails.
        if (d == double(qint64(d)))
            return qint64(d);
    }
    fail(path + "." + field, "expected an integer");
}

Entry decodeEntry(const json& object, const std::string& path) {
    if (!object.is_object())
        fail(path, "expected an object");
    Entry entry;
    entry.slug = requiredString(object, "slug", path);
    entry.displayName = optionalString(object, "displayName", path);
    entry.defaultReasoningLevel = optionalString(object, "defaultReasoningLevel", path);
    entry.visibility = optionalString(object, "visibility", path);
    entry.priority = optionalInteger(object, "priority", path);
    // An absent list leaves the optional empty and [] gives an empty list; offered treats the two
    // alike.
    if (const json* levels = member(object, "supportedReasoningLevels")) {
        const std::string levelsPath = path + ".supported_reasoning_levels";
        if (!levels->is_array())
            fail(levelsPath, "expected an array");
        QStringList efforts;
        for (size_t i = 0; i < levels->size(); ++i) {
            const std::string levelPath = levelsPath + "[" + std::to_string(i) + "]";
            if (!(*levels)[i].is_object())
                fail(levelPath, "expected an object");
            // Only the effort of each level is kept. A level without one fails with a path like
            // "models[0].supported_reasoning_levels[1].effort".
            efforts << requiredString((*levels)[i], "effort", levelPath);
        }
        entry.supportedReasoningLevels = efforts;
    }
    return entry;
}

} // namespace

std::vector<Entry> decodeCache(const QByteArray& data) {
    Z_TRACE_FREE();
    json root;
    try {
        root = json::parse(data.constData(), data.constData() + data.size());
    } catch (const json::parse_error& error) {
        // The library's parse_error is not a std::runtime_error, which is what callers are
        // promised, so it is converted.
        throw std::runtime_error(error.what());
    }
    if (!root.is_object())
        fail("root", "expected an object");
    const json* models = member(root, "models");
    if (!models)
        fail("models", "missing");
    if (!models->is_array())
        fail("models", "expected an array");
    std::vector<Entry> entries;
    for (size_t i = 0; i < models->size(); ++i)
        entries.push_back(decodeEntry((*models)[i], "models[" + std::to_string(i) + "]"));
    return entries;
}

std::vector<ProbedAgentModel> offered(const std::vector<Entry>& entries) {
    Z_TRACE_FREE();
    // Pointers into the caller's vector avoid copying entries; they hold because the vector is not
    // changed during the call.
    std::vector<const Entry*> listed;
    for (const Entry& entry : entries)
        if (!entry.visibility || *entry.visibility == QLatin1String("list"))
            listed.push_back(&entry);
    // Lower numbers come first and entries without a priority last. The stable sort keeps file
    // order among equals, so priorities 2, none, 1, 2 come out as 1, 2, 2, none.
    auto rank = [](const Entry* e) { return e->priority.value_or(std::numeric_limits<qint64>::max()); };
    std::stable_sort(listed.begin(), listed.end(),
                     [&](const Entry* a, const Entry* b) { return rank(a) < rank(b); });

    std::vector<ProbedAgentModel> records;
    for (const Entry* entry : listed) {
        QStringList efforts;
        for (const QString& effort : entry->supportedReasoningLevels.value_or(QStringList()))
            efforts << effort.toLower();
        std::optional<QString> defaultEffort;
        if (entry->defaultReasoningLevel)
            defaultEffort = entry->defaultReasoningLevel->toLower();
        // Must be worked out before efforts is moved into the record below.
        const bool fast = !efforts.isEmpty();
        records.push_back(ProbedAgentModel{entry->slug,
                                           true,
                                           entry->displayName.value_or(entry->slug),
                                           std::move(efforts),
                                           std::move(defaultEffort),
                                           false,
                                           fast,
                                           {},
                                           std::nullopt,
                                           {}});
    }
    return records;
}

namespace {
std::optional<std::vector<Entry>> loadCache() {
    Z_TRACE_FREE();
    QFile file(codexHome() + QLatin1String("/models_cache.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    // readAll returns whatever it got before an error, so the error is checked to keep a partial
    // text from being decoded.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    try {
        return decodeCache(data);
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QLatin1String("could not read models_cache.json: ") + QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}
} // namespace

std::vector<ProbedAgentModel> probedModels() {
    Z_TRACE_FREE();
    if (auto entries = loadCache()) {
        auto records = offered(*entries);
        // A cache that decodes well but lists no model falls through to the built-in catalogue
        // too.
        if (!records.empty()) {
            Z_LOG_NOTICE(QStringLiteral("using %1 Codex models from the CLI cache").arg(records.size()));
            return records;
        }
    }
    Z_LOG_NOTICE(QStringLiteral("falling back to the built-in Codex catalog"));
    return CodexBuiltInModels::probedModels();
}

} // namespace CodexModelsSource
