#pragma once

// Reads GitHub's answers into the payload records. Members are read in the
// order GitHub's formats are documented here, so the first failure found is
// the one reported; members not read are ignored. Every function throws
// DecodeError.

#include "integrations/GithubPullFilePayload.h"
#include "integrations/GithubPullRequestBodyPayload.h"
#include "integrations/GithubUser.h"
#include "model/GithubPullRequestPayload.h"
#include "model/GithubRepositoryPayload.h"

class JsonReader;

namespace GithubPayloadDecoding {

// "login", "id", "name".
GithubUser user(const JsonReader& json);
// "id", "name", "full_name", "private", "pushed_at" (a strict internet date).
GithubRepositoryPayload repository(const JsonReader& json);
// "body".
GithubPullRequestBodyPayload pullRequestBody(const JsonReader& json);
// "filename", "status", "additions", "deletions", "patch", "previous_filename".
GithubPullFilePayload pullFile(const JsonReader& json);
// One pull request of the GraphQL fragment: "id", "number", "title", "url",
// "isDraft", "merged", "closed", "repository", "author", "reviewDecision",
// "commits". A review decision or check state GitHub added after these
// were written reads as none.
GithubPullRequestPayload pullRequest(const JsonReader& json);

} // namespace GithubPayloadDecoding
