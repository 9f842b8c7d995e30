#pragma once

// One repository of an account's GitHub repository list, as the GitHub client
// decodes it. Equal and hashed over every field; identified by `id`.

#include <QDateTime>
#include <QHashFunctions>
#include <QString>

#include <optional>

struct GithubRepositoryPayload {
    qint64 id = 0;
    QString name;
    QString fullName; // owner, "/", name
    bool isPrivate = false;
    std::optional<QDateTime> pushedAt;

    friend bool operator==(const GithubRepositoryPayload&, const GithubRepositoryPayload&) = default;
};

inline size_t qHash(const GithubRepositoryPayload& payload, size_t seed = 0) {
    return qHashMulti(seed, payload.id, payload.name, payload.fullName, payload.isPrivate,
                      payload.pushedAt.has_value(), payload.pushedAt.value_or(QDateTime()));
}
