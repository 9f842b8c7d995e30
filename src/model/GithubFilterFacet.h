#pragma once

// The sections of the GitHub filter sheet; stored by case name (also the
// identifier).

#include "model/GithubIntegrationSelectedContent.h"

#include <QList>
#include <QString>

enum class GithubFilterFacet { repository, involvement, state, review, checks, draft };

namespace GithubFilterFacets {

QString rawValue(GithubFilterFacet facet);
QString title(GithubFilterFacet facet);
// The facets the sheet offers for what the pane shows: all six for pull
// requests; repository, scope and state for issues; repository for actions.
QList<GithubFilterFacet> available(GithubIntegrationSelectedContent content);

} // namespace GithubFilterFacets
