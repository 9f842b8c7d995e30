/*
 * Converts an identifier to JSON or to text and back; both readers return nothing unless the
 * result passes isValid(), and only the JSON form carries the store.
 */
#include "support/PersistentIdentifier.h"

QJsonObject PersistentIdentifier::toJson() const {
    QJsonObject object{{QStringLiteral("entity"), entity}, {QStringLiteral("id"), id}};
    if (!store.isEmpty())
        object.insert(QStringLiteral("store"), store);
    return object;
}

std::optional<PersistentIdentifier> PersistentIdentifier::fromJson(const QJsonObject& object) {
    const QJsonValue entity = object.value(QStringLiteral("entity"));
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue store = object.value(QStringLiteral("store"));
    // A missing store is accepted and reads as empty; one of another type, JSON null included,
    // rejects the object.
    if (!entity.isString() || !id.isDouble() || !(store.isUndefined() || store.isString()))
        return std::nullopt;
    const double raw = id.toDouble();
    PersistentIdentifier result{entity.toString(), qint64(raw), store.toString()};
    // An id of 42.5 truncates to 42, which differs from the raw number, so fractions are refused.
    if (double(result.id) != raw || !result.isValid())
        return std::nullopt;
    return result;
}

QString PersistentIdentifier::toText() const {
    return entity + QLatin1Char('/') + QString::number(id);
}

std::optional<PersistentIdentifier> PersistentIdentifier::fromText(const QString& text) {
    // Splitting at the last slash lets the entity hold slashes: "a/b/42" gives "a/b" and 42.
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return std::nullopt;
    bool ok = false;
    const qint64 id = text.mid(slash + 1).toLongLong(&ok);
    PersistentIdentifier result{text.left(slash), id};
    if (!ok || !result.isValid())
        return std::nullopt;
    return result;
}
