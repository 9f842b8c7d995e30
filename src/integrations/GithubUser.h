#pragma once

// The signed-in user, as GitHub's "/user" answer names it.

#include <QString>

#include <optional>

struct GithubUser {
    QString login;
    qint64 id = 0;
    std::optional<QString> name;

    friend bool operator==(const GithubUser&, const GithubUser&) = default;
};
