#pragma once

// The five option sets of a GitHub pull-request filter, in the order the
// filter sheet lists them. Each is stored and exchanged by its case name
// (`rawValue`, also its identifier) and offers a `title` and a `systemImage`.
//
//   for (GithubFilterReview review : GithubFilterOptions::all<GithubFilterReview>())
//       row(GithubFilterOptions::title(review), GithubFilterOptions::systemImage(review));

#include <QString>

#include <array>
#include <optional>
#include <span>
#include <vector>

enum class GithubFilterInvolvement { anyone, involved, authored, assigned, reviewRequested, mentioned };
enum class GithubFilterState { open, closed, merged };
enum class GithubFilterReview { any, notReviewed, reviewRequired, approved, changesRequested };
enum class GithubFilterChecks { any, passing, failing, pending };
enum class GithubFilterDraft { all, draftsOnly, hideDrafts };

namespace GithubFilterOptions {

// What one option says: its case name, title, symbol and search token
// (null: the option adds no token).
struct Info {
    const char* rawValue;
    const char* title;
    const char* systemImage;
    const char* searchToken;
};

std::span<const Info> infos(GithubFilterInvolvement);
std::span<const Info> infos(GithubFilterState);
std::span<const Info> infos(GithubFilterReview);
std::span<const Info> infos(GithubFilterChecks);
std::span<const Info> infos(GithubFilterDraft);

template <typename T> const Info& info(T option) {
    return infos(T{})[size_t(option)];
}
template <typename T> QString rawValue(T option) {
    return QString::fromLatin1(info(option).rawValue);
}
template <typename T> QString identifier(T option) {
    return rawValue(option);
}
template <typename T> QString title(T option) {
    return QString::fromUtf8(info(option).title);
}
template <typename T> QString systemImage(T option) {
    return QString::fromLatin1(info(option).systemImage);
}
// The option's token in the search query; none for those that add none.
// (`anyone` adds "involves:@me" only without repositories: the filter decides.)
template <typename T> std::optional<QString> searchToken(T option) {
    const char* token = info(option).searchToken;
    if (!token)
        return std::nullopt;
    return QString::fromLatin1(token);
}
// Every case, in declaration order.
template <typename T> std::vector<T> all() {
    std::vector<T> cases;
    for (size_t i = 0; i < infos(T{}).size(); ++i)
        cases.push_back(T(i));
    return cases;
}
// Exact, case-sensitive; any other text is none.
template <typename T> std::optional<T> fromRaw(const QString& raw) {
    const std::span<const Info> list = infos(T{});
    for (size_t i = 0; i < list.size(); ++i)
        if (raw == QLatin1String(list[i].rawValue))
            return T(i);
    return std::nullopt;
}

} // namespace GithubFilterOptions
