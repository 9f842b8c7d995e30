#pragma once

// The identity of a stored object: its entity name and row id, and the
// identity of the store it came from. The only form in which a stored object
// crosses a thread or actor boundary.
//
// `store` is where the identifier was made (empty: not known, as in
// identifiers saved before stores had an identity). A store resolves an
// identifier of another store to nothing. Equality and hashing leave it out:
// within one store, entity and row id name the object.

#include <QHash>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <functional>
#include <optional>

struct PersistentIdentifier {
    QString entity;
    qint64 id = 0;
    QString store = {};

    bool isValid() const { return !entity.isEmpty() && id > 0; }

    // {"entity":"Conversation","id":42,"store":"…"} ("store" only when known)
    QJsonObject toJson() const;
    static std::optional<PersistentIdentifier> fromJson(const QJsonObject& object);
    // "Conversation/42"
    QString toText() const;
    static std::optional<PersistentIdentifier> fromText(const QString& text);

    friend bool operator==(const PersistentIdentifier& a, const PersistentIdentifier& b) {
        return a.id == b.id && a.entity == b.entity;
    }
    friend auto operator<=>(const PersistentIdentifier& a, const PersistentIdentifier& b) {
        if (auto c = a.entity.compare(b.entity); c != 0)
            return c <=> 0;
        return a.id <=> b.id;
    }
};

inline size_t qHash(const PersistentIdentifier& key, size_t seed = 0) noexcept {
    return qHashMulti(seed, key.entity, key.id);
}

template <> struct std::hash<PersistentIdentifier> {
    size_t operator()(const PersistentIdentifier& key) const noexcept { return qHash(key); }
};

Q_DECLARE_METATYPE(PersistentIdentifier)
