/*
 * Builds each row id as a fixed kind prefix that ends in a dot, followed by the key of the object.
 * The overloads that take an object only read its key and pass it to the overload that takes the
 * key, so both routes give the same text. PaletteRecentRows takes some of these ids apart by their
 * literal prefix, so a prefix changed here must change there too.
 */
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
    // The parameter hides the function of the same name, so the call has to be qualified.
    return PaletteItemIDs::conversation(conversation.id());
}

QString conversation(const PersistentIdentifier& conversation) {
    Z_TRACE_FREE();
    return QStringLiteral("conversation.") + conversation.toText();
}

QString project(const Project& project) {
    return PaletteItemIDs::project(project.identityText());
}

QString project(const QString& identityText) {
    Z_TRACE_FREE();
    return QStringLiteral("project.") + identityText;
}

QString pinned(const PinnedItem& item) {
    return PaletteItemIDs::pinned(item.id());
}

QString pinned(const PersistentIdentifier& item) {
    Z_TRACE_FREE();
    return QStringLiteral("pinned.") + item.toText();
}

QString integration(const Integration& integration) {
    return PaletteItemIDs::integration(integration.uid());
}

QString integration(const QString& uid) {
    Z_TRACE_FREE();
    return QStringLiteral("integration.") + uid;
}

QString linearIssue(const LinearIssue& issue) {
    return PaletteItemIDs::linearIssue(issue.issueID());
}

QString linearIssue(const QString& issueID) {
    Z_TRACE_FREE();
    return QStringLiteral("linearIssue.") + issueID;
}

QString githubPull(const GithubPullRequest& pull) {
    return PaletteItemIDs::githubPull(pull.repositoryName(), pull.number());
}

QString githubPull(const QString& repositoryName, qint64 number) {
    Z_TRACE_FREE();
    // The number stays last and in plain decimal: the reader splits at the last "#" and compares
    // the digits as text.
    return QStringLiteral("githubPull.") + repositoryName + QLatin1Char('#') + QString::number(number);
}

} // namespace PaletteItemIDs
