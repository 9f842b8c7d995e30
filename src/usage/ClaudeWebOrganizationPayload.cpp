/*
 * Decodes the organizations answer entry by entry and offers the capabilities as a lower-cased
 * set, which ClaudeWebSession compares without regard to case, order or repeats.
 */
#include "usage/ClaudeWebOrganizationPayload.h"

#include <QSet>

QSet<QString> ClaudeWebOrganizationPayload::capabilitySet() const {
    QSet<QString> result;
    // value_or returns a temporary list, which the range-for keeps alive until the loop ends.
    for (const QString& capability : capabilities.value_or(QStringList()))
        result.insert(capability.toLower());
    return result;
}

ClaudeWebOrganizationPayload ClaudeWebOrganizationPayload::read(const JsonReader& json) {
    ClaudeWebOrganizationPayload organization;
    organization.uuid = json.string("uuid");
    organization.name = json.optionalString("name");
    // A missing list stays unset, and capabilitySet() gives it the same empty set as an empty
    // list.
    if (const auto list = json.optionalArray("capabilities")) {
        QStringList capabilities;
        for (const JsonReader& item : *list)
            capabilities.append(item.toString());
        organization.capabilities = capabilities;
    }
    return organization;
}

QList<ClaudeWebOrganizationPayload> ClaudeWebOrganizationPayload::readList(const JsonReader& json) {
    QList<ClaudeWebOrganizationPayload> result;
    for (const JsonReader& item : json.toArray())
        result.append(read(item));
    return result;
}
