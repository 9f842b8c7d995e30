#pragma once

// Which GitHub pull requests a view of a GitHub account shows: repositories,
// the user's involvement, state, review, checks and drafts. A plain value;
// it gives the search text for GitHub (`searchQuery`), a caption
// (`summary`) and the fetches over the cached rows (`pullsPredicate`,
// `stalePullsPredicate`).
//
//   GithubContentFilter filter;                        // the default: my open pull requests
//   filter.review = GithubFilterReview::approved;
//   auto rows = context.fetch<GithubPullRequest>(filter.pullsPredicate(account->id(), account->username()));
//
// Repository names are listed in code-point order (UTF-8 byte order), so
// "Zeta/x" comes before "alpha/y". Equality and hashing ignore their order.

#include "model/GithubFilterOption.h"
#include "model/ModelContext.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QStringList>

#include <stdexcept>

class GithubContentFilter {
public:
    // A JSON form that is not a filter; what() names the path of the fault.
    class DecodingError : public std::runtime_error {
    public:
        explicit DecodingError(const std::string& message) : std::runtime_error(message) {}
    };

    QSet<QString> repositoryFullNames; // owner "/" name; empty: the user's own activity
    GithubFilterInvolvement involvement = GithubFilterInvolvement::involved;
    GithubFilterState state = GithubFilterState::open;
    GithubFilterReview review = GithubFilterReview::any;
    GithubFilterChecks checks = GithubFilterChecks::any;
    GithubFilterDraft draft = GithubFilterDraft::all;

    GithubContentFilter() = default;
    GithubContentFilter(QSet<QString> repositoryFullNames, GithubFilterInvolvement involvement,
                        GithubFilterState state, GithubFilterReview review, GithubFilterChecks checks,
                        GithubFilterDraft draft);

    friend bool operator==(const GithubContentFilter&, const GithubContentFilter&) = default;

    // The repository names in code-point order.
    QStringList sortedRepositoryFullNames() const;
    static bool codePointLess(const QString& a, const QString& b);

    // "From my activity" or "In: a/y, b/x", then the choices that differ from
    // the defaults, joined by " · ".
    QString summary() const;
    // "is:pr sort:updated-desc state:open involves:@me" and so on; names are
    // written as stored, and the user's login never.
    QString searchQuery() const;

    // The cached pull requests of the account that match, as one fixed
    // condition per shape (with or without repositories) over bound values.
    FetchDescriptor pullsPredicate(const PersistentIdentifier& integrationID, const QString& username) const;
    // The account's cached pull requests in the filter's scope synced strictly
    // before `syncedBefore`, oldest first; the other choices play no part.
    FetchDescriptor stalePullsPredicate(const PersistentIdentifier& integrationID,
                                        const QDateTime& syncedBefore) const;

    // The involvements the sheet offers: without repositories all but `anyone`.
    QList<GithubFilterInvolvement> availableInvolvements() const;

    // {"repositoryFullNames": [...], "involvement": "involved", "state": ..., "review": ...,
    //  "checks": ..., "draft": ...}; names in code-point order.
    QByteArray toJson() const;
    // Every key required and of its type, every value one of the raw values;
    // other keys are ignored. Throws DecodingError.
    static GithubContentFilter fromJson(const QByteArray& json);
};

size_t qHash(const GithubContentFilter& filter, size_t seed = 0);
