#pragma once

// What the background sync found new in an integration's content: the
// titles of pull requests or issues it had not seen before. Carried by the
// hub's integrationContentUpdated signal; the titles are never empty there.

#include "support/PersistentIdentifier.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

struct IntegrationContentUpdate {
    // Stored and compared by case name.
    enum class Kind { githubPulls, linearIssues };

    Kind kind = Kind::githubPulls;
    PersistentIdentifier integrationID; // the GitHub or Linear account
    QStringList newTitles;              // in the order the sync reported them

    static QString rawValue(Kind kind) {
        return kind == Kind::githubPulls ? QStringLiteral("githubPulls") : QStringLiteral("linearIssues");
    }

    friend bool operator==(const IntegrationContentUpdate&, const IntegrationContentUpdate&) = default;
};
Q_DECLARE_METATYPE(IntegrationContentUpdate)
