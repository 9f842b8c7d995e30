#pragma once

// Turns a pull request's changed files, as GitHub lists them, into the rows
// of the local git panel (GitFileChange with its hunks and numbered lines).
//
//   auto files = GithubPullFilePayload::decodeList(cache->filesData());
//   if (files)
//       QList<GitFileChange> changes = GithubDiffParser::fileChanges(*files);
//
// Stateless and total: every input gives a result. Line numbers follow the
// line prefixes alone; the counts in a hunk header are not trusted.

#include "git/GitWorkingCopyDetails.h"
#include "integrations/GithubPullFilePayload.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <utility>

namespace GithubDiffParser {

// One change per file, in the given order.
QList<GitFileChange> fileChanges(const QList<GithubPullFilePayload>& files);
// A file without a patch is binary and has no hunks; the counts are GitHub's.
GitFileChange fileChange(const GithubPullFilePayload& file);
// "added" and "copied" are added, "removed" deleted, "renamed" renamed,
// anything else modified (exact, case-sensitive).
GitFileStatus status(QStringView githubStatus);
// The hunks of a unified-diff text; text before the first "@@" is skipped.
QList<GitDiffHunk> hunks(QStringView patch);
// The old and new start lines of a "@@ -a,b +c,d @@" header; 1 where a
// number is missing or does not read.
std::pair<qint64, qint64> parseHeader(QStringView header);

} // namespace GithubDiffParser
