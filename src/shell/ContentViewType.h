#pragma once

// What a main window's content column shows: an integration's pane, a
// project's conversations, a pinned view, or the latest conversations.
//
// A selection names its stored object by persistent identifier, so it can be
// kept, compared and handed across threads; the window's store look-ups turn
// it into the object when a view needs one. Two selections are equal when
// they are the same case holding the same identifier.

#include "support/PersistentIdentifier.h"

#include <QMetaType>

class ContentViewType {
public:
    // Declaration order fixes the case index that the hash uses.
    enum class Kind { github, linear, project, pinned, latestConversations };

    static ContentViewType github(const PersistentIdentifier& integration) {
        return {Kind::github, integration};
    }
    static ContentViewType linear(const PersistentIdentifier& integration) {
        return {Kind::linear, integration};
    }
    static ContentViewType project(const PersistentIdentifier& project) { return {Kind::project, project}; }
    static ContentViewType pinned(const PersistentIdentifier& item) { return {Kind::pinned, item}; }
    static ContentViewType latestConversations() { return {Kind::latestConversations, {}}; }
    // The case `kind` holding `id` (ignored for latestConversations).
    static ContentViewType make(Kind kind, const PersistentIdentifier& id) {
        return kind == Kind::latestConversations ? latestConversations() : ContentViewType(kind, id);
    }

    ContentViewType() = default;

    Kind kind() const { return m_kind; }
    // The stored object's identifier; empty for latestConversations.
    const PersistentIdentifier& id() const { return m_id; }
    bool is(Kind kind) const { return m_kind == kind; }

    friend bool operator==(const ContentViewType&, const ContentViewType&) = default;

    // Whether a stored object of `entity` (its own kind, as the store names
    // it) is what the case holds.
    static bool accepts(Kind kind, const QString& entity);
    // For logs: "project(Project/3)".
    QString debugText() const;

private:
    ContentViewType(Kind kind, PersistentIdentifier id) : m_kind(kind), m_id(std::move(id)) {}

    Kind m_kind = Kind::latestConversations;
    PersistentIdentifier m_id;
};

inline size_t qHash(const ContentViewType& value, size_t seed = 0) noexcept {
    if (value.is(ContentViewType::Kind::latestConversations))
        return qHashMulti(seed, int(value.kind()));
    return qHashMulti(seed, int(value.kind()), value.id());
}

Q_DECLARE_METATYPE(ContentViewType)
