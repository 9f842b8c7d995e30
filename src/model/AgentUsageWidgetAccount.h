#pragma once

// The stored record of one usage account: which agent kind and provider
// account it reads, how it signs in, whether it is tracked, its place in the
// list, the user's name for it, what the last successful fetch reported and
// what the last failed one did. The usage account store actor writes it; the
// views rename it and switch it on and off, and read the display values.

#include "model/AgentType.h"
#include "model/AgentUsageError.h"
#include "model/AgentUsageSnapshot.h"
#include "model/AgentUsageSource.h"
#include "model/AgentUsageSpend.h"
#include "model/Model.h"

#include <QDateTime>

#include <optional>
#include <vector>

class AgentUsageAccountLane;
class AgentUsageWidget;
class ModelContext;

class AgentUsageWidgetAccount final : public Model {
    ZORVAN_ENTITY(AgentUsageWidgetAccount)
public:
    // The kind's raw text, "/", and the key: also the keychain account of the
    // account's captured web session.
    static QString makeIdentifier(AgentType type, const QString& accountKey);
    // Every stored account in list order: by order, then the oldest first.
    static std::vector<AgentUsageWidgetAccount*> inListOrder(ModelContext& context);

    // No fetch data, no error, no lanes, in no widget; `name` as given.
    AgentUsageWidgetAccount(AgentType type, AgentUsageSource source, const QString& accountKey, bool enabled,
                            qint64 order, const std::optional<QString>& name,
                            const std::optional<QString>& keychainAccount, const QDateTime& createdAt);

    QString identifier() const { return m_identifier; }
    QString typeRaw() const { return m_typeRaw; }
    QString sourceRaw() const { return m_sourceRaw; }
    QString accountKey() const { return m_accountKey; }
    bool enabled() const { return m_enabled; }
    qint64 order() const { return m_order; }
    std::optional<QString> name() const { return m_name; }
    std::optional<QString> accountLabel() const { return m_accountLabel; }
    std::optional<QString> planLabel() const { return m_planLabel; }
    std::optional<QString> workspaceLabel() const { return m_workspaceLabel; }
    std::optional<QDateTime> fetchedAt() const { return m_fetchedAt; }
    std::optional<double> spendUsed() const { return m_spendUsed; }
    std::optional<double> spendLimit() const { return m_spendLimit; }
    std::optional<QString> spendCurrencyCode() const { return m_spendCurrencyCode; }
    std::optional<QString> lastErrorKindRaw() const { return m_lastErrorKindRaw; }
    std::optional<QString> lastErrorDetail() const { return m_lastErrorDetail; }
    std::optional<QDateTime> nextAttemptAt() const { return m_nextAttemptAt; }
    std::optional<QString> keychainAccount() const { return m_keychainAccount; }
    QDateTime createdAt() const { return m_createdAt; }

    // In the order they were stored.
    std::vector<AgentUsageAccountLane*> lanes() const;
    std::vector<AgentUsageWidget*> widgets() const;

    void setSource(AgentUsageSource source);
    void setKeychainAccount(const std::optional<QString>& keychainAccount);
    // The workspace a sign-in picked, recorded when it is added; absent or
    // empty keeps the stored label, as a fetch without one does.
    void setWorkspaceLabel(const std::optional<QString>& label);
    // Trimmed; blank is no name.
    void setName(const std::optional<QString>& name);
    void setEnabled(bool enabled);
    void setOrder(qint64 order);
    void setNextAttemptAt(const std::optional<QDateTime>& date);

    // A successful fetch: labels the snapshot has (empty ones keep the stored
    // ones), `lanes` as the account's lanes (they take this account, lanes
    // that drop out lose it), fetch date and spend; the error is cleared.
    void apply(const AgentUsageSnapshot& snapshot, const std::vector<AgentUsageAccountLane*>& lanes);
    // A failed fetch: the error's kind and detail; everything else stays.
    void applyFailure(const AgentUsageError& error);

    // The widget configuration's title: the name, the account label, or how
    // the account signs in.
    QString summaryTitle() const;
    // Account and workspace label, joined with " · ".
    QString accountSubtitle() const;
    QString displayName() const;
    QString agentDisplayName() const;
    QString agentIconName() const;
    // The web provider for web accounts ("ChatGPT" for Codex), else the agent.
    QString providerDisplayName() const;
    std::optional<AgentUsageError> lastError() const;
    std::vector<AgentUsageAccountLane*> sortedLanes() const;
    // The main gauge: the fullest quota lane that is not a session lane.
    AgentUsageAccountLane* headlineLane() const;
    AgentUsageAccountLane* sessionLane() const;
    std::optional<AgentUsageSpend> spend() const;

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    AgentUsageWidgetAccount() = default;

    QString m_identifier;
    QString m_typeRaw;
    QString m_sourceRaw;
    QString m_accountKey;
    bool m_enabled = false;
    qint64 m_order = 0;
    std::optional<QString> m_name;
    std::optional<QString> m_accountLabel;
    std::optional<QString> m_planLabel;
    std::optional<QString> m_workspaceLabel;
    std::optional<QDateTime> m_fetchedAt;
    std::optional<double> m_spendUsed;
    std::optional<double> m_spendLimit;
    std::optional<QString> m_spendCurrencyCode;
    std::optional<QString> m_lastErrorKindRaw;
    std::optional<QString> m_lastErrorDetail;
    std::optional<QDateTime> m_nextAttemptAt;
    std::optional<QString> m_keychainAccount;
    QDateTime m_createdAt;
};
