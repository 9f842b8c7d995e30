/*
 * Matches each kind of detail selection to the one stored entity it can hold, and renders a
 * selection as text for logs.
 */
#include "shell/DetailViewType.h"

#include "shell/StoredEntities.h"

bool DetailViewType::accepts(Kind kind, const QString& entity) {
    switch (kind) {
    case Kind::githubPull:
        return entity == QLatin1String(StoredEntities::githubPullRequest);
    case Kind::linearIssue:
        return entity == QLatin1String(StoredEntities::linearIssue);
    case Kind::conversation:
        return entity == QLatin1String(StoredEntities::conversation);
    case Kind::newConversation:
        return entity == QLatin1String(StoredEntities::project);
    }
    return false;
}

QString DetailViewType::debugText() const {
    // The names follow the declaration order of Kind, which indexes them; inserting a kind without
    // its name would shift the later ones.
    static const char* const names[] = {"githubPull", "linearIssue", "conversation", "newConversation"};
    return QLatin1String(names[int(m_kind)]) + QLatin1Char('(') + m_id.toText() + QLatin1Char(')');
}
