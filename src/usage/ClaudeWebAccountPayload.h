#pragma once

// The signed-in Claude web account: who it is and its plan tier in each
// organization it belongs to.

#include "support/JsonReader.h"

#include <QList>
#include <QString>

#include <optional>

struct ClaudeWebAccountPayload {
    struct Membership {
        struct Organization {
            std::optional<QString> uuid;
            std::optional<QString> rateLimitTier;
        };
        Organization organization; // required
    };

    std::optional<QString> uuid;
    std::optional<QString> emailAddress;
    std::optional<QList<Membership>> memberships;

    // The membership of that organization, else the first one; none without
    // memberships.
    std::optional<Membership::Organization> membership(const QString& organizationID) const;

    static ClaudeWebAccountPayload read(const JsonReader& json);
};
