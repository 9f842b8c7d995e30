/*
 * Joins the parts of a sign-in into one account key and takes the workspace back out of such a
 * key. Both directions share one separator, so a change to it would make the workspace unreadable
 * in keys stored before.
 */
#include "usage/AgentUsageAccountIdentity.h"

#include "support/Log.h"

namespace {
const QString separator = QStringLiteral("__");

// Lets accountKey() treat an empty part like a missing one; otherwise an empty workspace would
// give "user__".
std::optional<QString> nonEmpty(const std::optional<QString>& text) {
    if (text && !text->isEmpty())
        return text;
    return std::nullopt;
}
} // namespace

AgentUsageAccountIdentity::AgentUsageAccountIdentity(std::optional<QString> userID,
                                                     std::optional<QString> workspaceID,
                                                     std::optional<QString> workspaceLabel,
                                                     std::optional<QString> email)
    : m_userID(std::move(userID)), m_workspaceID(std::move(workspaceID)),
      m_workspaceLabel(std::move(workspaceLabel)), m_email(std::move(email)) {
    Z_TRACE();
}

QString AgentUsageAccountIdentity::accountKey() const {
    const auto user = nonEmpty(m_userID);
    const auto workspace = nonEmpty(m_workspaceID);
    if (user && workspace)
        return *user + separator + *workspace;
    if (user)
        return *user;
    if (workspace)
        return *workspace;
    // The e-mail skips nonEmpty(): an empty one and a missing one both end as the empty text.
    return m_email.value_or(QString());
}

std::optional<QString> AgentUsageAccountIdentity::workspaceID(const QString& accountKey) {
    Z_TRACE();
    // Split from the left as the key was joined: "a___b" ends in "_b".
    const QString last = accountKey.split(separator).constLast();
    // split() gives at least one piece even for an empty key, so constLast() is valid. "u__w"
    // gives "w", "u__" gives none, and a key without the separator comes back whole.
    if (last.isEmpty())
        return std::nullopt;
    return last;
}

QString AgentUsageAccountIdentity::makeIdentifier(AgentType type, const QString& accountKey) {
    Z_TRACE();
    return AgentTypes::rawValue(type) + QLatin1Char('/') + accountKey;
}
