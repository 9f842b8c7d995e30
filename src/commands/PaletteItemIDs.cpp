#include "commands/PaletteItemIDs.h"

#include "model/Conversation.h"
#include "model/GithubPullRequest.h"
#include "model/Integration.h"
#include "model/LinearIssue.h"
#include "model/Project.h"
#include "support/Log.h"

namespace PaletteItemIDs {

QString command(const QString& name) {
    return QStringLiteral("command.") + name;
}

QString conversation(const Conversation& conversation) {
    Z_TRACE_FREE();
    return QStringLiteral("conversation.") + conversation.id().toText();
}

QString project(const Project& project) {
    Z_TRACE_FREE();
    return QStringLiteral("project.") + project.identityText();
}

QString pinned(const PinnedItem& item) {
    Z_TRACE_FREE();
    return QStringLiteral("pinned.") + item.id().toText();
}

QString integration(const Integration& integration) {
    Z_TRACE_FREE();
    return QStringLiteral("integration.") + integration.uid();
}

QString linearIssue(const LinearIssue& issue) {
    Z_TRACE_FREE();
    return QStringLiteral("linearIssue.") + issue.issueID();
}

QString githubPull(const GithubPullRequest& pull) {
    Z_TRACE_FREE();
    return QStringLiteral("githubPull.") + pull.repositoryName() + QLatin1Char('#') +
           QString::number(pull.number());
}

} // namespace PaletteItemIDs
