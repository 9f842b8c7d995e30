#pragma once

// What a window's navigation needs to know of the object store, asked by
// persistent identifier. The window's store context answers it on the main
// thread; every answer reflects the store at the moment of the call.

#include "shell/ContentViewType.h"
#include "shell/DetailViewType.h"
#include "support/PersistentIdentifier.h"

#include <QList>
#include <QString>

#include <optional>

class SelectionResolver {
public:
    virtual ~SelectionResolver() = default;

    // The entity the identifier names now, as its own kind ("GithubIntegration",
    // not "Integration"); none when its row is gone, the entity is unknown or
    // the look-up fails.
    virtual std::optional<QString> entityOf(const PersistentIdentifier& id) = 0;

    // A conversation's archived flag; none when it does not resolve.
    virtual std::optional<bool> isArchived(const PersistentIdentifier& conversation) = 0;

    // The object that owns a stored object: a conversation's project; a pull
    // request's, an issue's or a pinned view's integration. None when the
    // relationship is empty or the identifier does not resolve.
    virtual std::optional<PersistentIdentifier> owner(const PersistentIdentifier& id) = 0;

    // A project's conversations, archived ones included.
    virtual QList<PersistentIdentifier> conversationsOf(const PersistentIdentifier& project) = 0;

    // The list a content stands for, fetched afresh, in list order; empty when
    // the content has none or the fetch fails.
    virtual QList<DetailViewType> listItems(const ContentViewType& content) = 0;
};
