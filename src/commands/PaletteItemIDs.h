#pragma once

// The identifiers of palette rows. The Recent list stores them and compares
// them as plain text with freshly built ones, so each names one stored object
// and comes out the same every time for it: a persistent identifier's text
// form ("Conversation/42"; rows are never reused after a delete), a
// project's path URL, an issue's or pull request's own keys.

#include "support/PersistentIdentifier.h"

#include <QString>

class Conversation;
class GithubPullRequest;
class Integration;
class LinearIssue;
class PinnedItem;
class Project;

namespace PaletteItemIDs {

// "command." followed by the command's name.
QString command(const QString& name);
// "conversation.Conversation/42"
QString conversation(const Conversation& conversation);
QString conversation(const PersistentIdentifier& conversation);
// "project." followed by the full text of the project's path URL.
QString project(const Project& project);
QString project(const QString& identityText);
// "pinned.LinearIssuesPinnedItem/3"
QString pinned(const PinnedItem& item);
QString pinned(const PersistentIdentifier& item);
// "integration." followed by the account's own identifier.
QString integration(const Integration& integration);
QString integration(const QString& uid);
// "linearIssue." followed by Linear's own identifier of the issue.
QString linearIssue(const LinearIssue& issue);
QString linearIssue(const QString& issueID);
// "githubPull.acme/tools#42"
QString githubPull(const GithubPullRequest& pull);
QString githubPull(const QString& repositoryName, qint64 number);

} // namespace PaletteItemIDs
