#pragma once

// One changed file of a pull request, as GitHub's files answer lists it and
// as the pull-request detail cache keeps it.
//
// The cached form (`GithubPullDetailCache::filesData`) is a compact UTF-8
// JSON array of these, in GitHub's order: "filename", "status", "additions"
// and "deletions" always, "patch" and "previous_filename" only when present.
// Reading requires the four and takes the two optional members absent or null
// alike; other members are ignored. No files is "[]".

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

struct GithubPullFilePayload {
    QString filename; // the path after the change
    std::optional<QString> previousFilename;
    QString status; // GitHub's change kind as sent ("added", "renamed", …)
    qint64 additions = 0;
    qint64 deletions = 0;
    std::optional<QString> patch; // the unified-diff hunks; GitHub sends none for some files

    friend bool operator==(const GithubPullFilePayload&, const GithubPullFilePayload&) = default;

    static QByteArray encodeList(const QList<GithubPullFilePayload>& files);
    // None when the bytes are not such an array.
    static std::optional<QList<GithubPullFilePayload>> decodeList(const QByteArray& data);
};

void to_json(nlohmann::json& json, const GithubPullFilePayload& file);
// Throws nlohmann::json::exception when a required member is missing, null or
// of the wrong type, or an optional one has the wrong type.
void from_json(const nlohmann::json& json, GithubPullFilePayload& file);
