#pragma once

// Who a sign-in reads usage for. Its account key, with the agent kind, makes
// the stored account unique: the same user in two workspaces is two accounts.

#include "model/AgentType.h"

#include <QString>

#include <optional>

class AgentUsageAccountIdentity {
public:
    // Keeps the values exactly as given (no trimming, empty stays empty).
    AgentUsageAccountIdentity(std::optional<QString> userID, std::optional<QString> workspaceID,
                              std::optional<QString> workspaceLabel, std::optional<QString> email);

    const std::optional<QString>& userID() const { return m_userID; }
    const std::optional<QString>& workspaceID() const { return m_workspaceID; }
    const std::optional<QString>& workspaceLabel() const { return m_workspaceLabel; }
    const std::optional<QString>& email() const { return m_email; }

    // "user__workspace", or whichever of the two is there (empty counts as
    // absent), else the e-mail as stored, else the empty text.
    QString accountKey() const;

    bool operator==(const AgentUsageAccountIdentity&) const = default;

    // The last "__"-separated piece of a key, when not empty.
    static std::optional<QString> workspaceID(const QString& accountKey);

    // The usage account identifier: the kind's raw text, "/", the key. Also the
    // keychain account of the account's captured web session.
    static QString makeIdentifier(AgentType type, const QString& accountKey);

private:
    std::optional<QString> m_userID;
    std::optional<QString> m_workspaceID;
    std::optional<QString> m_workspaceLabel;
    std::optional<QString> m_email;
};
