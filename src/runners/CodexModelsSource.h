#pragma once

// The models of a Codex agent, read from the model cache the Codex CLI keeps
// in its folder; the built-in Codex catalogue whenever the cache yields none.

#include "model/ProbedAgentModel.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace CodexModelsSource {

// One entry of models_cache.json.
struct Entry {
    QString slug;
    std::optional<QString> displayName;
    std::optional<QString> defaultReasoningLevel;
    std::optional<QStringList> supportedReasoningLevels; // each level's effort
    std::optional<QString> visibility;
    std::optional<qint64> priority;
};

// Reads the cache anew on every call; never fails.
std::vector<ProbedAgentModel> probedModels();

// The listed entries, ordered by priority, as records.
std::vector<ProbedAgentModel> offered(const std::vector<Entry>& entries);

// Decodes the cache file's text; throws std::runtime_error with a
// description of the first problem.
std::vector<Entry> decodeCache(const QByteArray& data);

} // namespace CodexModelsSource
