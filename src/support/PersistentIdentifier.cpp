#include "support/PersistentIdentifier.h"

QJsonObject PersistentIdentifier::toJson() const {
    return QJsonObject{{QStringLiteral("entity"), entity}, {QStringLiteral("id"), id}};
}

std::optional<PersistentIdentifier> PersistentIdentifier::fromJson(const QJsonObject& object) {
    const QJsonValue entity = object.value(QStringLiteral("entity"));
    const QJsonValue id = object.value(QStringLiteral("id"));
    if (!entity.isString() || !id.isDouble())
        return std::nullopt;
    const double raw = id.toDouble();
    PersistentIdentifier result{entity.toString(), qint64(raw)};
    if (double(result.id) != raw || !result.isValid())
        return std::nullopt;
    return result;
}

QString PersistentIdentifier::toText() const { return entity + QLatin1Char('/') + QString::number(id); }

std::optional<PersistentIdentifier> PersistentIdentifier::fromText(const QString& text) {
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
