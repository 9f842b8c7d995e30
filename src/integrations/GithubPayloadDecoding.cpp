/*
 * Copies GitHub's JSON objects member by member into payload records. The accessor chosen for a
 * member sets the rule for it: the plain ones demand the member, the optional ones let the record
 * go without it. Short texts such as names, titles and addresses pass through TextTrim::clipped,
 * while a pull request's body and a file's patch are kept as read.
 */
#include "integrations/GithubPayloadDecoding.h"

#include "support/JsonReader.h"
#include "support/Log.h"
#include "support/TextTrim.h"

namespace GithubPayloadDecoding {

namespace {

// GitHub adds values to its enumerations without notice: one it adds reads
// as none (no decision, no check state), not as a page that fails. A value
// that is not a text still fails.
template <typename E>
std::optional<E> enumeration(const JsonReader& value, std::optional<E> (*fromRaw)(const QString&),
                             const char* typeName) {
    const QString raw = value.toString();
    std::optional<E> parsed = fromRaw(raw);
    // The caller gets the same none as for an absent member, so this log line is what tells the
    // two apart.
    if (!parsed)
        Z_LOG_DEBUG(QStringLiteral("unknown ") + QLatin1String(typeName) + QStringLiteral(" value ") + raw +
                    QStringLiteral(" read as none"));
    return parsed;
}

} // namespace

GithubUser user(const JsonReader& json) {
    GithubUser user;
    user.login = TextTrim::clipped(json.string("login"));
    user.id = json.integer("id");
    user.name = TextTrim::clipped(json.optionalString("name"));
    return user;
}

GithubRepositoryPayload repository(const JsonReader& json) {
    GithubRepositoryPayload repository;
    repository.id = json.integer("id");
    repository.name = TextTrim::clipped(json.string("name"));
    repository.fullName = TextTrim::clipped(json.string("full_name"));
    repository.isPrivate = json.boolean("private");
    repository.pushedAt = json.optionalDate("pushed_at");
    return repository;
}

GithubPullRequestBodyPayload pullRequestBody(const JsonReader& json) {
    return GithubPullRequestBodyPayload{json.optionalString("body")};
}

GithubPullFilePayload pullFile(const JsonReader& json) {
    GithubPullFilePayload file;
    file.filename = TextTrim::clipped(json.string("filename"));
    file.status = TextTrim::clipped(json.string("status"));
    file.additions = json.integer("additions");
    file.deletions = json.integer("deletions");
    // Left untouched because GithubDiffParser::hunks takes the first character of each line as its
    // kind: even a last line of a single space counts as a context line.
    file.patch = json.optionalString("patch");
    file.previousFilename = TextTrim::clipped(json.optionalString("previous_filename"));
    return file;
}

GithubPullRequestPayload pullRequest(const JsonReader& json) {
    Z_TRACE();
    GithubPullRequestPayload pull;
    pull.id = TextTrim::clipped(json.string("id"));
    pull.number = json.integer("number");
    pull.title = TextTrim::clipped(json.string("title"));
    pull.url = TextTrim::clipped(json.string("url"));
    pull.isDraft = json.boolean("isDraft");
    pull.merged = json.boolean("merged");
    pull.closed = json.boolean("closed");
    pull.repositoryName = TextTrim::clipped(json.object("repository").string("nameWithOwner"));
    // The author may be absent, but one that is present must have a login.
    if (const auto author = json.optionalObject("author"))
        pull.authorLogin = TextTrim::clipped(author->string("login"));
    // Fetched as a reader rather than a text, because enumeration does the type check itself.
    if (const auto decision = json.optionalMember("reviewDecision"))
        pull.reviewDecision = enumeration(*decision, &GithubReviewDecisions::fromRaw, "GithubReviewDecision");
    // The fragment asks for `commits(last: 1)`, so the first node is the newest commit and
    // normally the sole one.
    if (const auto commits = json.optionalObject("commits")) {
        const QList<JsonReader> nodes = commits->array("nodes");
        for (qsizetype i = 0; i < nodes.size(); ++i) {
            const JsonReader commit = nodes[i].object("commit");
            std::optional<GithubCheckState> state;
            // A commit without a rollup has no check state; a rollup that is present must carry
            // one.
            if (const auto rollup = commit.optionalObject("statusCheckRollup"))
                state = enumeration(rollup->member("state"), &GithubCheckStates::fromRaw, "GithubCheckState");
            // Further nodes are still read, so a malformed one fails the decoding, but they do not
            // change the result. If the first node has no state and a second has one, checkState
            // stays none.
            if (i == 0)
                pull.checkState = state;
        }
    }
    return pull;
}

} // namespace GithubPayloadDecoding
