/*
 * Decides which stored entities fit each kind of content selection and renders a selection as text
 * for logs.
 */
#include "shell/ContentViewType.h"

#include "shell/StoredEntities.h"

bool ContentViewType::accepts(Kind kind, const QString& entity) {
    switch (kind) {
    case Kind::github:
        return entity == QLatin1String(StoredEntities::githubIntegration);
    case Kind::linear:
        return entity == QLatin1String(StoredEntities::linearIntegration);
    case Kind::project:
        return entity == QLatin1String(StoredEntities::project);
    case Kind::pinned:
        // A pinned selection can name any of three entities, so its kind alone does not tell which
        // one its identifier refers to.
        return entity == QLatin1String(StoredEntities::pinnedItem) ||
               entity == QLatin1String(StoredEntities::githubPullRequestsPinnedItem) ||
               entity == QLatin1String(StoredEntities::linearIssuesPinnedItem);
    case Kind::latestConversations:
        return false;
    }
    return false;
}

QString ContentViewType::debugText() const {
    // Indexed by the Kind value, so the names must keep the enum's order, and a new kind needs its
    // name here.
    static const char* const names[] = {"github", "linear", "project", "pinned", "latestConversations"};
    const QString name = QLatin1String(names[int(m_kind)]);
    return m_kind == Kind::latestConversations ? name
                                               : name + QLatin1Char('(') + m_id.toText() + QLatin1Char(')');
}
