/*
 * Turns one filter value into a caption, a GitHub search string, SQL conditions with bound
 * arguments over the cached pull requests, and JSON, which it can also read back. Caption, search
 * text, arguments, JSON and hash take the names through `sortedRepositoryFullNames`, so equal
 * filters give equal results however the set iterates. An empty set of names is a mode of its own:
 * the scope becomes the user's own involvement, which changes the caption, the search tokens, the
 * SQL and the involvements on offer.
 */
#include "model/GithubContentFilter.h"

#include "model/GithubPullRequest.h"
#include "model/Integration.h"
#include "support/JsonAdapters.h"
#include "support/Log.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

// The nesting at which `fromJson` gives up; a well-formed filter needs no more than an array
// inside an object.
constexpr int maximumDepth = 512;

// The integration's row id, or none when the identifier names something
// else (then nothing matches).
SqlValue integrationRow(const PersistentIdentifier& id) {
    // The identifier may carry the kind's name or its base's; both are accepted.
    if (id.entity == GithubIntegration::entityInfo().name || id.entity == Integration::entityInfo().name)
        return SqlValue(id);
    return SqlValue();
}

// The scope of a view: its repositories, or the user's own involvement.
QString scopeCondition(bool withRepositories) {
    // The whole name list goes into one placeholder, so the SQL text does not grow with the number
    // of names. The other form has no placeholder, so callers must push the list only when there
    // are repositories.
    return withRepositories ? QStringLiteral("repository_name IN (SELECT value FROM json_each(?))")
                            : QStringLiteral("involves_me = 1");
}

// Puts in no default: a missing key, a value that is not a string and an unknown text each throw.
// For example {"state": 3} ends in "$.state: not a string".
template <typename T> T option(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end())
        throw GithubContentFilter::DecodingError(std::string("$.") + key + ": missing");
    if (!it->is_string())
        throw GithubContentFilter::DecodingError(std::string("$.") + key + ": not a string");
    const QString raw = QString::fromStdString(it->get<std::string>());
    if (auto value = GithubFilterOptions::fromRaw<T>(raw))
        return *value;
    throw GithubContentFilter::DecodingError(std::string("$.") + key + ": unknown value \"" +
                                             it->get<std::string>() + "\"");
}

} // namespace

// Takes any combination, even `anyone` without repositories, which `availableInvolvements` does
// not offer; `searchQuery` has a branch for it.
GithubContentFilter::GithubContentFilter(QSet<QString> repositoryFullNames,
                                         GithubFilterInvolvement involvement, GithubFilterState state,
                                         GithubFilterReview review, GithubFilterChecks checks,
                                         GithubFilterDraft draft)
    : repositoryFullNames(std::move(repositoryFullNames)), involvement(involvement), state(state),
      review(review), checks(checks), draft(draft) {}

// For example U+FF5E sorts before U+1F600 here (first bytes EF and F0), while UTF-16 would put it
// after, since the surrogate D83D is below FF5E.
bool GithubContentFilter::codePointLess(const QString& a, const QString& b) {
    // UTF-8 byte order is code-point order (UTF-16's is not, past U+FFFF).
    return a.toUtf8() < b.toUtf8();
}

QStringList GithubContentFilter::sortedRepositoryFullNames() const {
    QStringList names(repositoryFullNames.begin(), repositoryFullNames.end());
    std::sort(names.begin(), names.end(), &GithubContentFilter::codePointLess);
    return names;
}

QString GithubContentFilter::summary() const {
    using namespace GithubFilterOptions;
    QStringList parts;
    const bool withRepositories = !repositoryFullNames.isEmpty();
    parts << (withRepositories
                  ? QStringLiteral("In: ") + sortedRepositoryFullNames().join(QStringLiteral(", "))
                  : QStringLiteral("From my activity"));
    // The involvement that goes unsaid depends on the scope. The default filter reads "From my
    // activity", but the same choices over a/y read "In: a/y · Involving me".
    const GithubFilterInvolvement implied =
        withRepositories ? GithubFilterInvolvement::anyone : GithubFilterInvolvement::involved;
    if (involvement != implied)
        parts << title(involvement);
    if (state != GithubFilterState::open)
        parts << title(state);
    if (review != GithubFilterReview::any)
        parts << title(review);
    if (checks != GithubFilterChecks::any)
        parts << title(checks);
    if (draft != GithubFilterDraft::all)
        parts << title(draft);
    return parts.join(QStringLiteral(" \u00b7 "));
}

QString GithubContentFilter::searchQuery() const {
    using namespace GithubFilterOptions;
    QStringList tokens{QStringLiteral("is:pr"), QStringLiteral("sort:updated-desc")};
    // Dereferenced without a test because every row of the state table has a token; a state
    // without one would need the check used for review below.
    tokens << *searchToken(state);
    for (const QString& name : sortedRepositoryFullNames())
        tokens << QStringLiteral("repo:") + name;
    // `anyone` has no token of its own and must not reach the dereference in the other branch.
    // Without repositories it falls back to the user's involvement, so the search is still
    // bounded.
    if (involvement == GithubFilterInvolvement::anyone) {
        if (repositoryFullNames.isEmpty())
            tokens << QStringLiteral("involves:@me");
    } else {
        tokens << *searchToken(involvement);
    }
    // These three may have no token, which means no narrowing. With a/x, `anyone` and `approved`
    // the result is "is:pr sort:updated-desc state:open repo:a/x review:approved".
    for (const std::optional<QString>& token : {searchToken(review), searchToken(checks), searchToken(draft)})
        if (token)
            tokens << *token;
    return tokens.join(QLatin1Char(' '));
}

// Each optional test starts with a flag, as in `? OR closed = ?`: a true flag switches the test
// off, so the SQL text stays the same whatever is chosen. The arguments are positional and must be
// pushed in the order of the placeholders.
FetchDescriptor GithubContentFilter::pullsPredicate(const PersistentIdentifier& integrationID,
                                                    const QString& username) const {
    Z_TRACE();
    const bool withRepositories = !repositoryFullNames.isEmpty();
    // Where a constant may be absent (the review decision of `notReviewed`)
    // the comparison is IS, so that absent matches absent.
    FetchDescriptor descriptor;
    descriptor.predicate = QStringLiteral("integration_id = ? AND ") + scopeCondition(withRepositories) +
                           QStringLiteral(" AND (? OR author_username_folded = ?)"
                                          " AND (? OR closed = ?) AND (? OR merged = ?)"
                                          " AND (? OR is_draft = ?)"
                                          " AND (? OR review_decision_raw IS ?)"
                                          " AND (? OR check_state_raw = ? OR check_state_raw = ?)");
    std::vector<SqlValue>& a = descriptor.arguments;
    a.push_back(integrationRow(integrationID));
    if (withRepositories)
        a.push_back(sortedRepositoryFullNames());
    a.push_back(involvement != GithubFilterInvolvement::authored);
    // Lowercased to compare with the folded column; the flag before it leaves this test on for
    // `authored` alone.
    a.push_back(username.toLower());
    // The closed test is off for `merged`, and the merged test is off for `open`. So `open` asks
    // for closed = false, `closed` for closed = true and merged = false, and `merged` for merged =
    // true alone.
    a.push_back(state == GithubFilterState::merged);
    a.push_back(state == GithubFilterState::closed);
    a.push_back(state == GithubFilterState::open);
    a.push_back(state == GithubFilterState::merged);
    // For `hideDrafts` both values are false: the test stays on and asks for rows that are not
    // drafts.
    a.push_back(draft == GithubFilterDraft::all);
    a.push_back(draft == GithubFilterDraft::draftsOnly);

    // Stays empty for both `any` and `notReviewed`; the flag pushed below tells them apart. For
    // `any` it switches the test off, for `notReviewed` the empty value is compared and finds rows
    // without a decision.
    std::optional<QString> decision;
    switch (review) {
    case GithubFilterReview::any:
    case GithubFilterReview::notReviewed:
        break;
    case GithubFilterReview::reviewRequired:
        decision = QStringLiteral("REVIEW_REQUIRED");
        break;
    case GithubFilterReview::approved:
        decision = QStringLiteral("APPROVED");
        break;
    case GithubFilterReview::changesRequested:
        decision = QStringLiteral("CHANGES_REQUESTED");
        break;
    }
    a.push_back(review == GithubFilterReview::any);
    a.push_back(decision);

    // Two slots, because `failing` and `pending` each cover two stored texts. `passing` fills both
    // with the same text to keep the shape of the condition, and for `any` both stay empty and the
    // flag decides.
    std::optional<QString> firstCheck;
    std::optional<QString> lastCheck;
    switch (checks) {
    case GithubFilterChecks::any:
        break;
    case GithubFilterChecks::passing:
        firstCheck = lastCheck = QStringLiteral("SUCCESS");
        break;
    case GithubFilterChecks::failing:
        firstCheck = QStringLiteral("FAILURE");
        lastCheck = QStringLiteral("ERROR");
        break;
    case GithubFilterChecks::pending:
        firstCheck = QStringLiteral("PENDING");
        lastCheck = QStringLiteral("EXPECTED");
        break;
    }
    a.push_back(checks == GithubFilterChecks::any);
    a.push_back(firstCheck);
    a.push_back(lastCheck);
    return descriptor;
}

FetchDescriptor GithubContentFilter::stalePullsPredicate(const PersistentIdentifier& integrationID,
                                                         const QDateTime& syncedBefore) const {
    Z_TRACE();
    const bool withRepositories = !repositoryFullNames.isEmpty();
    FetchDescriptor descriptor;
    descriptor.predicate = QStringLiteral("integration_id = ? AND ") + scopeCondition(withRepositories) +
                           QStringLiteral(" AND synced_at < ?");
    // Same order as the placeholders: account, then the names if the scope has a place for them,
    // then the time.
    descriptor.arguments.push_back(integrationRow(integrationID));
    if (withRepositories)
        descriptor.arguments.push_back(sortedRepositoryFullNames());
    descriptor.arguments.push_back(syncedBefore);
    // The id settles ties, so rows synced at the same moment keep a fixed order.
    descriptor.sortBy = QStringLiteral("synced_at, id");
    return descriptor;
}

QList<GithubFilterInvolvement> GithubContentFilter::availableInvolvements() const {
    Z_TRACE();
    QList<GithubFilterInvolvement> list;
    // Keeps declaration order, so without repositories the list begins with `involved`.
    for (GithubFilterInvolvement option : GithubFilterOptions::all<GithubFilterInvolvement>())
        if (option != GithubFilterInvolvement::anyone || !repositoryFullNames.isEmpty())
            list << option;
    return list;
}

// Equal filters give the same bytes: the names are sorted, and nlohmann::json writes object keys
// alphabetically, not in the order they are set here.
QByteArray GithubContentFilter::toJson() const {
    using GithubFilterOptions::rawValue;
    nlohmann::json object = nlohmann::json::object();
    nlohmann::json names = nlohmann::json::array();
    for (const QString& name : sortedRepositoryFullNames())
        names.push_back(name);
    object["repositoryFullNames"] = std::move(names);
    object["involvement"] = rawValue(involvement);
    object["state"] = rawValue(state);
    object["review"] = rawValue(review);
    object["checks"] = rawValue(checks);
    object["draft"] = rawValue(draft);
    // With `replace`, invalid UTF-8 becomes the replacement character; the default handler would
    // throw.
    return QByteArray::fromStdString(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

GithubContentFilter GithubContentFilter::fromJson(const QByteArray& json) {
    nlohmann::json object;
    try {
        // The parser calls this as it goes, so deep input stops the parse early. The DecodingError
        // is not a json exception and passes the catch below with its own message; returning true
        // keeps the value.
        const auto limitDepth = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > maximumDepth)
                throw GithubContentFilter::DecodingError("$: nested too deeply");
            return true;
        };
        object = nlohmann::json::parse(json.constBegin(), json.constEnd(), limitDepth);
    } catch (const nlohmann::json::exception& error) {
        // Malformed text, empty input included, is reported as the same DecodingError as a wrong
        // shape.
        throw DecodingError(std::string("$: ") + error.what());
    }
    if (!object.is_object())
        throw DecodingError("$: not an object");
    GithubContentFilter filter;
    auto names = object.find("repositoryFullNames");
    if (names == object.end())
        throw DecodingError("$.repositoryFullNames: missing");
    if (!names->is_array())
        throw DecodingError("$.repositoryFullNames: not an array");
    for (size_t i = 0; i < names->size(); ++i) {
        const nlohmann::json& name = (*names)[i];
        if (!name.is_string())
            throw DecodingError("$.repositoryFullNames[" + std::to_string(i) + "]: not a string");
        // A name listed twice is kept once.
        filter.repositoryFullNames.insert(QString::fromStdString(name.get<std::string>()));
    }
    // Each call throws on a fault, so a partly read filter is never returned.
    filter.involvement = option<GithubFilterInvolvement>(object, "involvement");
    filter.state = option<GithubFilterState>(object, "state");
    filter.review = option<GithubFilterReview>(object, "review");
    filter.checks = option<GithubFilterChecks>(object, "checks");
    filter.draft = option<GithubFilterDraft>(object, "draft");
    return filter;
}

// Covers every field that the defaulted equality compares. A new field left out here would not
// break equality, but filters differing only in it would collide.
size_t qHash(const GithubContentFilter& filter, size_t seed) {
    using GithubFilterOptions::rawValue;
    // The names in a fixed order, so that insertion order plays no part.
    return qHashMulti(seed, filter.sortedRepositoryFullNames(), rawValue(filter.involvement),
                      rawValue(filter.state), rawValue(filter.review), rawValue(filter.checks),
                      rawValue(filter.draft));
}
