/*
 * Answers SelectionResolver's queries from two public hashes that a test fills first. add() and
 * its shortcuts create objects and return their identifiers, which later calls use as owners or as
 * look-up keys. An identifier that was not added yields nullopt, so a test can play a deleted
 * object. The canned lists are independent of the objects: adding a conversation does not make it
 * appear in listItems().
 */
#pragma once

// An in-memory stand-in for the window's store look-ups: objects by
// identifier with their entity, owner and archived flag, and canned lists.

#include "shell/SelectionResolver.h"
#include "shell/StoredEntities.h"

#include <QHash>

class FakeStore : public SelectionResolver {
public:
    struct Object {
        QString entity;
        std::optional<PersistentIdentifier> owner;
        bool archived = false;
    };

    PersistentIdentifier add(const char* entity, std::optional<PersistentIdentifier> owner = std::nullopt,
                             bool archived = false) {
        // One counter serves all entities and starts at 1, so no two added objects share a number,
        // even across entities.
        const PersistentIdentifier id{QLatin1String(entity), ++m_nextId};
        objects.insert(id, {QLatin1String(entity), std::move(owner), archived});
        return id;
    }
    PersistentIdentifier project() { return add(StoredEntities::project); }
    PersistentIdentifier conversation(const PersistentIdentifier& project, bool archived = false) {
        return add(StoredEntities::conversation, project, archived);
    }

    std::optional<QString> entityOf(const PersistentIdentifier& id) override {
        const auto it = objects.constFind(id);
        return it == objects.cend() ? std::nullopt : std::optional(it->entity);
    }
    std::optional<bool> isArchived(const PersistentIdentifier& id) override {
        const auto it = objects.constFind(id);
        return it == objects.cend() ? std::nullopt : std::optional(it->archived);
    }
    // Returns nullopt both for an unknown identifier and for an object without an owner.
    std::optional<PersistentIdentifier> owner(const PersistentIdentifier& id) override {
        const auto it = objects.constFind(id);
        return it == objects.cend() ? std::nullopt : it->owner;
    }
    // Archived conversations are included, and the order is that of the hash, which callers must
    // not rely on.
    QList<PersistentIdentifier> conversationsOf(const PersistentIdentifier& project) override {
        QList<PersistentIdentifier> result;
        for (auto it = objects.cbegin(); it != objects.cend(); ++it)
            if (it->entity == QLatin1String(StoredEntities::conversation) && it->owner == project)
                result.append(it.key());
        return result;
    }
    // Content without an entry gives an empty list.
    QList<DetailViewType> listItems(const ContentViewType& content) override { return lists.value(content); }

    QHash<PersistentIdentifier, Object> objects;
    QHash<ContentViewType, QList<DetailViewType>> lists;

private:
    qint64 m_nextId = 0;
};
