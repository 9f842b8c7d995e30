#pragma once

// Turns a pull request's changed files, as GitHub lists them, into the rows
// of the local git panel (GitFileChange with its hunks and numbered lines).
//
//   auto files = GithubPullFilePayload::decodeList(cache->filesData());
//   if (files)
//       QList<GitFileChange> changes = GithubDiffParser::fileChanges(*files);
//
// Stateless and total: every input gives a result. Line numbers follow the
// line prefixes alone; the counts in a hunk header are not trusted. A patch
// whose numbers cannot be counted (a start that is negative or does not fit
// in 64 bits, or lines that would number past the largest) is not parsed:
// its file shows without a diff, like one GitHub sent none for.

#include "git/GitWorkingCopyDetails.h"
#include "integrations/GithubPullFilePayload.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

namespace GithubDiffParser {

// One change per file, in the given order.
QList<GitFileChange> fileChanges(const QList<GithubPullFilePayload>& files);
// A file without a patch, or with one that is not parsed, is binary and has
// no hunks; the counts are GitHub's.
GitFileChange fileChange(const GithubPullFilePayload& file);
// "added" and "copied" are added, "removed" deleted, "renamed" renamed,
// anything else modified (exact, case-sensitive).
GitFileStatus status(QStringView githubStatus);
// The hunks of a unified-diff text; text before the first "@@" is skipped.
// None when the patch is not parsed.
std::optional<QList<GitDiffHunk>> hunks(QStringView patch);
// The old and new start lines of a "@@ -a,b +c,d @@" header; 1 where a
// number is missing or is not a number; none when a start is negative or
// does not fit.
std::optional<std::pair<qint64, qint64>> parseHeader(QStringView header);

} // namespace GithubDiffParser
