/*
 * Maps Qt types onto the integer and text kinds a SqlValue holds, and back. An invalid date or
 * identifier leaves the value NULL, as the defaulted members make it.
 */
#include "model/SqlValue.h"

#include "support/PersistentIdentifier.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

SqlValue::SqlValue(const QDateTime& value) {
    if (value.isValid())
        *this = SqlValue(fromDate(value));
}

SqlValue::SqlValue(const QStringList& value) : SqlValue(fromList(value)) {}

SqlValue::SqlValue(const QList<qint64>& value) {
    // An empty list becomes the text "[]", not NULL; 3 and 7 become "[3,7]".
    QJsonArray array;
    for (const qint64 number : value)
        array.append(number);
    *this = SqlValue(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

SqlValue::SqlValue(const PersistentIdentifier& value) {
    if (value.isValid())
        *this = SqlValue(value.id);
}

qint64 SqlValue::fromDate(const QDateTime& date) {
    return date.toMSecsSinceEpoch();
}

QDateTime SqlValue::toDate(qint64 milliseconds) {
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

QString SqlValue::fromList(const QStringList& list) {
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
}

QStringList SqlValue::toList(const QString& json) {
    QStringList result;
    // Text that is not a JSON array gives an empty list; an element that is not a string becomes
    // an empty string, so the positions hold.
    const QJsonArray array = QJsonDocument::fromJson(json.toUtf8()).array();
    result.reserve(array.size());
    for (const QJsonValue& value : array)
        result.append(value.toString());
    return result;
}
