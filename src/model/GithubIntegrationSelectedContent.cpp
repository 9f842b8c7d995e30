/*
 * Maps each picker case to the name it is stored under and to its display title, and finds a case
 * again by searching those same stored names.
 */
#include "model/GithubIntegrationSelectedContent.h"

namespace GithubIntegrationSelectedContents {

QString rawValue(GithubIntegrationSelectedContent content) {
    switch (content) {
    case GithubIntegrationSelectedContent::pulls:
        return QStringLiteral("pulls");
    case GithubIntegrationSelectedContent::issues:
        return QStringLiteral("issues");
    case GithubIntegrationSelectedContent::actions:
        return QStringLiteral("actions");
    }
    // Reached only by a value outside the three enumerators; the caller then gets a null string.
    return {};
}

QString title(GithubIntegrationSelectedContent content) {
    switch (content) {
    case GithubIntegrationSelectedContent::pulls:
        return QStringLiteral("Pull Requests");
    case GithubIntegrationSelectedContent::issues:
        return QStringLiteral("Issues");
    case GithubIntegrationSelectedContent::actions:
        return QStringLiteral("Actions");
    }
    return {};
}

GithubIntegrationSelectedContent fromStored(const QString& raw) {
    // Searches `all`, so a case left out of that array would be written by its name but read back
    // as `pulls`.
    for (GithubIntegrationSelectedContent content : all)
        if (rawValue(content) == raw)
            return content;
    return GithubIntegrationSelectedContent::pulls;
}

} // namespace GithubIntegrationSelectedContents
