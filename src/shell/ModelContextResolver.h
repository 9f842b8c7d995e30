#pragma once

// The window's store look-ups over a model context (the main context, on the
// main thread). An identifier is looked up only through the fixed list of
// entities a selection can hold, by row id as a bound parameter; an unknown
// entity, a deleted row or a failed read resolves to nothing.

#include "shell/SelectionResolver.h"

#include <QPointer>

class ModelContext;
class Model;

class ModelContextResolver : public SelectionResolver {
public:
    explicit ModelContextResolver(ModelContext& context);

    std::optional<QString> entityOf(const PersistentIdentifier& id) override;
    std::optional<bool> isArchived(const PersistentIdentifier& conversation) override;
    std::optional<PersistentIdentifier> owner(const PersistentIdentifier& id) override;
    QList<PersistentIdentifier> conversationsOf(const PersistentIdentifier& project) override;
    // A project's unarchived conversations, newest first; all unarchived
    // conversations by their last prompt, most recent first; a GitHub
    // account's pull requests that involve the user and a Linear account's
    // issues (IntegrationLists); a pinned view's own rows.
    QList<DetailViewType> listItems(const ContentViewType& content) override;

private:
    Model* find(const PersistentIdentifier& id);
    QList<DetailViewType> integrationItems(const ContentViewType& content);

    QPointer<ModelContext> m_context;
};
