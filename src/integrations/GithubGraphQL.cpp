/*
 * Builds the GraphQL texts that ask for pull requests and turns the answers into payload records.
 * Both query builders append the same fragment, so a search hit and a looked-up pull request carry
 * the same fields and go through the same GithubPayloadDecoding::pullRequest. A lookup by
 * reference ties question and answer together through the number in each alias: the query writes
 * it and decodeAliasedPullRequests reads it back as a position in the asked list. That list must
 * therefore have the order in which the query's variables were filled.
 */
#include "integrations/GithubGraphQL.h"

#include "integrations/GithubPayloadDecoding.h"
#include "support/JsonReader.h"
#include "support/Log.h"

namespace GithubGraphQL {

// Keep this selection in step with the members GithubPayloadDecoding::pullRequest reads. The text
// is built on the first call and then shared by reference.
const QString& pullFieldsFragment() {
    static const QString text = QStringLiteral("fragment PullFields on PullRequest {\n"
                                               "  id\n"
                                               "  number\n"
                                               "  title\n"
                                               "  url\n"
                                               "  isDraft\n"
                                               "  merged\n"
                                               "  closed\n"
                                               "  repository { nameWithOwner }\n"
                                               "  author { login }\n"
                                               "  reviewDecision\n"
                                               "  commits(last: 1) {\n"
                                               "    nodes { commit { statusCheckRollup { state } } }\n"
                                               "  }\n"
                                               "}");
    return text;
}

const QString& searchQuery() {
    static const QString text =
        QStringLiteral("query($q: String!, $after: String) {\n"
                       "  search(query: $q, type: ISSUE, first: 30, after: $after) {\n"
                       "    pageInfo { hasNextPage endCursor }\n"
                       "    nodes {\n"
                       "      ... on PullRequest { ...PullFields }\n"
                       "    }\n"
                       "  }\n"
                       "}\n") +
        pullFieldsFragment();
    return text;
}

// For a count of 2 the variables are $o0, $n0, $p0, $o1, $n1, $p1 and the selections a0 and a1. A
// count of 0 would leave the parentheses and the selection empty, which GraphQL does not accept,
// so ask for at least one.
QString pullRequestsByReferenceQuery(int count) {
    Z_TRACE();
    QStringList declarations;
    QStringList selections;
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        declarations.append(QStringLiteral("$o") + n + QStringLiteral(": String!, $n") + n +
                            QStringLiteral(": String!, $p") + n + QStringLiteral(": Int!"));
        selections.append(QStringLiteral("a") + n + QStringLiteral(": repository(owner: $o") + n +
                          QStringLiteral(", name: $n") + n + QStringLiteral(") { pullRequest(number: $p") +
                          n + QStringLiteral(") { ...PullFields } }"));
    }
    return QStringLiteral("query(") + declarations.join(QStringLiteral(", ")) + QStringLiteral(") {\n  ") +
           selections.join(QStringLiteral("\n  ")) + QStringLiteral("\n}\n") + pullFieldsFragment();
}

GraphQLResponse<SearchPage> decodeSearch(const JsonReader& root) {
    return GraphQLResponses::read<SearchPage>(root, [](const JsonReader& data) {
        const JsonReader search = data.object("search");
        const JsonReader pageInfo = search.object("pageInfo");
        SearchPage page;
        page.hasNextPage = pageInfo.boolean("hasNextPage");
        // The value to pass as `$after` for the next page.
        page.endCursor = pageInfo.optionalString("endCursor");
        for (const JsonReader& node : search.array("nodes"))
            if (!node.isNull())
                page.nodes.append(GithubPayloadDecoding::pullRequest(node));
        return page;
    });
}

GraphQLResponse<QList<GithubPullRequestPayload>>
decodeAliasedPullRequests(const JsonReader& root, const QList<GithubPullReference>& asked) {
    return GraphQLResponses::read<QList<GithubPullRequestPayload>>(root, [&asked](const JsonReader& data) {
        QList<GithubPullRequestPayload> found;
        for (const auto& [alias, value] : data.toObject().value().items()) {
            // The alias is added to the path, so that a failure further down can be located under
            // it.
            const JsonReader repository(value, data.path() + QStringList{QString::fromStdString(alias)});
            if (repository.isNull())
                continue;
            const auto pull = repository.toObject().optionalMember("pullRequest");
            if (!pull)
                continue;
            GithubPullRequestPayload payload = GithubPayloadDecoding::pullRequest(*pull);
            bool isIndex = false;
            // "a12" gives index 12. A text such as "a-1" also converts, hence the check for
            // negative values; the upper bound covers an `asked` list that is shorter than the
            // answer, or empty by default.
            const qsizetype index = QString::fromStdString(alias).mid(1).toLongLong(&isIndex);
            if (alias.starts_with('a') && isIndex && index >= 0 && index < asked.size())
                payload.requestedAs = asked[index];
            // A pull request whose alias gave no usable index is still returned, just without a
            // reference from `asked`.
            found.append(std::move(payload));
        }
        return found;
    });
}

} // namespace GithubGraphQL
