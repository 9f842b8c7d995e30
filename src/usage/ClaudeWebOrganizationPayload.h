#pragma once

// One organization (workspace) of a Claude web account, as the organizations
// list of the web API gives it.

#include "support/JsonReader.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

struct ClaudeWebOrganizationPayload {
    QString uuid; // required: an entry without it fails the whole list
    std::optional<QString> name;
    std::optional<QStringList> capabilities;

    // The capabilities lower-cased, repeats dropped; none listed is empty.
    QSet<QString> capabilitySet() const;

    static ClaudeWebOrganizationPayload read(const JsonReader& json);
    static QList<ClaudeWebOrganizationPayload> readList(const JsonReader& json);
};
