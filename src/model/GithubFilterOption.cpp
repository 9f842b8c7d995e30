/*
 * Holds the tables behind the option templates of the header, which find a row by using the
 * enumeration value as index. `all` and `fromRaw` go the other way and turn a row's index into a
 * case, so each table needs exactly one row per case. The raw values are what
 * `GithubContentFilter` writes to JSON and accepts back: rewording one makes filters saved earlier
 * fail to decode, while titles are free to change.
 */
#include "model/GithubFilterOption.h"

namespace GithubFilterOptions {

namespace {

// One row per case, in declaration order (the enumerations index them).
constexpr Info involvement[] = {
    {"anyone", "Anyone", "person.2", nullptr},
    {"involved", "Involving me", "person.crop.circle", "involves:@me"},
    {"authored", "Authored by me", "pencil", "author:@me"},
    {"assigned", "Assigned to me", "person.crop.circle.badge.checkmark", "assignee:@me"},
    {"reviewRequested", "Review requested", "eye", "review-requested:@me"},
    {"mentioned", "Mentioning me", "at", "mentions:@me"},
};
// GitHub counts merged pull requests as closed, so `closed` needs a second qualifier to leave them
// out.
constexpr Info state[] = {
    {"open", "Open", "circle", "state:open"},
    {"closed", "Closed", "xmark.circle", "is:closed is:unmerged"},
    {"merged", "Merged", "arrow.trianglehead.merge", "is:merged"},
};
constexpr Info review[] = {
    {"any", "Any review state", "circle.dashed", nullptr},
    {"notReviewed", "Not reviewed", "minus.circle", "review:none"},
    {"reviewRequired", "Review required", "clock", "review:required"},
    {"approved", "Approved", "checkmark.circle", "review:approved"},
    {"changesRequested", "Changes requested", "exclamationmark.circle", "review:changes_requested"},
};
constexpr Info checks[] = {
    {"any", "Any check state", "circle.dashed", nullptr},
    {"passing", "Checks passing", "checkmark.seal", "status:success"},
    {"failing", "Checks failing", "xmark.seal", "status:failure"},
    {"pending", "Checks pending", "clock", "status:pending"},
};
constexpr Info draft[] = {
    {"all", "Drafts and ready", "circle.dashed", nullptr},
    {"draftsOnly", "Drafts only", "pencil.circle", "draft:true"},
    {"hideDrafts", "Hide drafts", "eye.slash", "draft:false"},
};

} // namespace

// The argument only selects the overload, and its value is ignored. The span points at a static
// table, so it stays valid after the return.
std::span<const Info> infos(GithubFilterInvolvement) {
    return involvement;
}
std::span<const Info> infos(GithubFilterState) {
    return state;
}
std::span<const Info> infos(GithubFilterReview) {
    return review;
}
std::span<const Info> infos(GithubFilterChecks) {
    return checks;
}
std::span<const Info> infos(GithubFilterDraft) {
    return draft;
}

} // namespace GithubFilterOptions
