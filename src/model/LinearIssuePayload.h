#pragma once

// One issue as the Linear client decodes it; every text as Linear writes it.

#include <QDateTime>
#include <QString>

#include <optional>

struct LinearIssuePayload {
    QString id;
    QString identifier;
    QString title;
    std::optional<QString> description;
    double priority = 0; // 0: no priority; Linear types it as a number, not an integer
    QString priorityLabel;
    QString stateName;
    QString stateTypeRaw;
    QString stateColor;
    QString teamKey;
    QString teamName;
    std::optional<QString> projectName;
    QString url;
    QDateTime createdAt;
    QDateTime updatedAt;

    friend bool operator==(const LinearIssuePayload&, const LinearIssuePayload&) = default;
};
