#pragma once

// The lists a window steps through for an integration account's own
// content: a GitHub account's pull requests that involve the user (in
// GithubPullListOrder), a Linear account's issues by last update, newest
// first. Identifiers of the cached rows, in list order; none for an
// identifier that names no such account.

#include "model/ModelContext.h"

#include <QList>

namespace IntegrationLists {

QList<PersistentIdentifier> githubPulls(ModelContext& context, const PersistentIdentifier& account);
QList<PersistentIdentifier> linearIssues(ModelContext& context, const PersistentIdentifier& account);

} // namespace IntegrationLists
