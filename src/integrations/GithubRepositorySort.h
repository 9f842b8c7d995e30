#pragma once

// How the repository list is ordered: a field and a direction, sent as
// GitHub's texts.

#include <QString>

struct GithubRepositorySort {
    enum class Field { created, updated, pushed, fullName };
    Field field = Field::pushed;
    bool descending = true;

    QString fieldText() const {
        switch (field) {
        case Field::created:
            return QStringLiteral("created");
        case Field::updated:
            return QStringLiteral("updated");
        case Field::pushed:
            return QStringLiteral("pushed");
        case Field::fullName:
            return QStringLiteral("full_name");
        }
        return QStringLiteral("pushed");
    }
    QString directionText() const { return descending ? QStringLiteral("desc") : QStringLiteral("asc"); }
};
