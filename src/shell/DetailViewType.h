#pragma once

// What a main window's detail column shows: a pull request, an issue, a
// conversation, or the page that starts a new conversation in a project.
// Like ContentViewType it holds the stored object's persistent identifier.

#include "support/PersistentIdentifier.h"

#include <QMetaType>

class DetailViewType {
public:
    // Declaration order fixes the case index that the hash uses.
    enum class Kind { githubPull, linearIssue, conversation, newConversation };

    static DetailViewType githubPull(const PersistentIdentifier& pull) { return {Kind::githubPull, pull}; }
    static DetailViewType linearIssue(const PersistentIdentifier& issue) {
        return {Kind::linearIssue, issue};
    }
    static DetailViewType conversation(const PersistentIdentifier& conversation) {
        return {Kind::conversation, conversation};
    }
    // The new-conversation page of a project: holds the project's identifier.
    static DetailViewType newConversation(const PersistentIdentifier& project) {
        return {Kind::newConversation, project};
    }

    static DetailViewType make(Kind kind, const PersistentIdentifier& id) { return {kind, id}; }

    DetailViewType() = default;

    Kind kind() const { return m_kind; }
    const PersistentIdentifier& id() const { return m_id; }
    bool is(Kind kind) const { return m_kind == kind; }

    friend bool operator==(const DetailViewType&, const DetailViewType&) = default;

    // Whether a stored object of `entity` (its own kind, as the store names
    // it) is what the case holds.
    static bool accepts(Kind kind, const QString& entity);
    QString debugText() const;

private:
    DetailViewType(Kind kind, PersistentIdentifier id) : m_kind(kind), m_id(std::move(id)) {}

    Kind m_kind = Kind::conversation;
    PersistentIdentifier m_id;
};

inline size_t qHash(const DetailViewType& value, size_t seed = 0) noexcept {
    return qHashMulti(seed, int(value.kind()), value.id());
}

Q_DECLARE_METATYPE(DetailViewType)
