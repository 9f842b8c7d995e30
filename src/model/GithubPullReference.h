#pragma once

// Names one pull request by repository (owner, "/", name) and number: the
// form in which the GitHub client looks pull requests up again.

#include <QHashFunctions>
#include <QString>

struct GithubPullReference {
    QString repositoryName;
    qint64 number = 0;

    friend bool operator==(const GithubPullReference&, const GithubPullReference&) = default;
};

inline size_t qHash(const GithubPullReference& reference, size_t seed = 0) {
    return qHashMulti(seed, reference.repositoryName, reference.number);
}
