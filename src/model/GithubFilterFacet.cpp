/*
 * Gives each section of the filter sheet a stored name and a shown title, and picks the sections
 * that suit the content of the pane. The switches have no `default`, so a compiler can warn when a
 * new case is not handled; a value outside the enumeration falls through to an empty result.
 */
#include "model/GithubFilterFacet.h"

#include "support/Log.h"

namespace GithubFilterFacets {

QString rawValue(GithubFilterFacet facet) {
    switch (facet) {
    case GithubFilterFacet::repository:
        return QStringLiteral("repository");
    case GithubFilterFacet::involvement:
        return QStringLiteral("involvement");
    case GithubFilterFacet::state:
        return QStringLiteral("state");
    case GithubFilterFacet::review:
        return QStringLiteral("review");
    case GithubFilterFacet::checks:
        return QStringLiteral("checks");
    case GithubFilterFacet::draft:
        return QStringLiteral("draft");
    }
    return {};
}

QString title(GithubFilterFacet facet) {
    switch (facet) {
    case GithubFilterFacet::repository:
        return QStringLiteral("Repository");
    // The shown title differs from the raw value "involvement". Titles can be reworded freely,
    // while a changed raw value would no longer match what was stored.
    case GithubFilterFacet::involvement:
        return QStringLiteral("Scope");
    case GithubFilterFacet::state:
        return QStringLiteral("State");
    case GithubFilterFacet::review:
        return QStringLiteral("Review");
    case GithubFilterFacet::checks:
        return QStringLiteral("Checks");
    case GithubFilterFacet::draft:
        return QStringLiteral("Draft");
    }
    return {};
}

QList<GithubFilterFacet> available(GithubIntegrationSelectedContent content) {
    Z_TRACE_FREE();
    // Each shorter list is the beginning of the longer one, so shared facets keep their order when
    // the content changes.
    switch (content) {
    case GithubIntegrationSelectedContent::pulls:
        return {GithubFilterFacet::repository, GithubFilterFacet::involvement, GithubFilterFacet::state,
                GithubFilterFacet::review,     GithubFilterFacet::checks,      GithubFilterFacet::draft};
    case GithubIntegrationSelectedContent::issues:
        return {GithubFilterFacet::repository, GithubFilterFacet::involvement, GithubFilterFacet::state};
    case GithubIntegrationSelectedContent::actions:
        return {GithubFilterFacet::repository};
    }
    return {};
}

} // namespace GithubFilterFacets
