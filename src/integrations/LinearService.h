#pragma once

// Brings one Linear integration's cached issues and teams in line with
// Linear: fetches through a LinearClient made per call, writes through a
// store actor made per call over the shared store. Keeps no state between
// calls; callers make one per use.
//
// Every error of the client (and of the keychain) reaches the caller as it
// is; the fetch comes before any store work, so a failed fetch changes
// nothing. An integration that no longer resolves is logged by the store
// actor and nothing is stored.

#include "integrations/LinearClient.h"
#include "model/Persistence.h"
#include "support/PersistentIdentifier.h"

#include <QStringList>

#include <memory>

class LinearService {
public:
    struct IssueSync {
        std::optional<QString> nextCursor;
        QStringList newTitles; // in page order; first pages only
        // Issues stored without their description, which alone passes the
        // answer limit (their identifiers).
        QStringList descriptionsLeftOut;
    };

    explicit LinearService(std::shared_ptr<Persistence> container,
                           LinearClient::Session session = QSslConfiguration::defaultConfiguration());

    // One page of the user's assigned open issues. Without a cursor (a first
    // page) the page replaces the integration's cached issues and the titles
    // of those whose URLs were not cached are returned; with one the page is
    // added and no titles are returned.
    QCoro::Task<IssueSync> syncAssignedIssues(QString workspace, QString userEmail,
                                              std::optional<QString> after,
                                              PersistentIdentifier integrationID) const;
    // The workspace's teams: known ones updated in place, new ones added,
    // teams Linear no longer lists kept.
    QCoro::Task<> syncTeams(QString workspace, QString userEmail, PersistentIdentifier integrationID) const;

private:
    std::shared_ptr<Persistence> m_container;
    LinearClient::Session m_session;
};
