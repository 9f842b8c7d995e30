#pragma once

// One team of a Linear workspace as the Linear client decodes it.

#include <QString>

#include <optional>

struct LinearTeamPayload {
    QString id;
    QString key;
    QString name;
    std::optional<QString> color;

    friend bool operator==(const LinearTeamPayload&, const LinearTeamPayload&) = default;
};
