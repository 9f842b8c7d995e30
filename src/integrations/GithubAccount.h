#pragma once

// A GitHub account offered when adding one: found through GitHub's
// command-line tool or entered by hand. Equal and hashed over all four
// fields; identified by host text, "/", username, so two detections of one
// account with another flag or token are different values of one identity.

#include <QHashFunctions>
#include <QString>

#include <optional>

struct GithubAccount {
    QString host; // host text (GithubHost::text)
    QString username;
    bool isActive = false; // the command-line tool's active account of that host
    std::optional<QString> inlineToken;

    QString id() const { return host + QLatin1Char('/') + username; }

    friend bool operator==(const GithubAccount&, const GithubAccount&) = default;
};

inline size_t qHash(const GithubAccount& account, size_t seed = 0) {
    return qHashMulti(seed, account.host, account.username, account.isActive, account.inlineToken.has_value(),
                      account.inlineToken.value_or(QString()));
}
