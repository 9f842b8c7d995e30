#pragma once

// What one row of the sidebar's plan-usage card shows for a usage account:
// icon, title, the main and session meters (or a short status instead) and
// the help text. Values only, so every text can be checked without a view.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class AgentUsageAccountLane;
class AgentUsageWidgetAccount;

struct SidebarAgentUsageRowModel {
    struct Gauge {
        QString title;
        QString percentText;
        double fraction = 0; // 0 to 1

        Gauge(QString title, QString percentText, double fraction);
        explicit Gauge(const AgentUsageAccountLane& lane);
        friend bool operator==(const Gauge&, const Gauge&) = default;
    };

    QString id;
    QString iconName;
    QString name;
    // The end of `name` that stays visible when the name does not fit (the
    // workspace, which tells two workspaces of one user apart); empty: none.
    QString nameTail;
    std::optional<Gauge> headline;
    std::optional<Gauge> session; // only beside a different headline lane
    std::optional<QString> statusText;
    QString help;

    SidebarAgentUsageRowModel(const AgentUsageWidgetAccount& account, bool showsAccountLabel,
                              const QDateTime& now = QDateTime::currentDateTime());
    friend bool operator==(const SidebarAgentUsageRowModel&, const SidebarAgentUsageRowModel&) = default;

    // The name line (with the plan), the account label, each lane with its
    // reset time, extra spend, when it was fetched and the last failure.
    static QString helpText(const QString& name, const AgentUsageWidgetAccount& account,
                            const QDateTime& now = QDateTime::currentDateTime());

    // The enabled accounts among `accounts` (in their order) whose identifier
    // is one of `accountIDs`; none for no identifiers.
    static std::vector<AgentUsageWidgetAccount*>
    visibleAccounts(const QStringList& accountIDs, const std::vector<AgentUsageWidgetAccount*>& accounts);
    // A row per visible account; the account label joins the name where
    // two visible accounts are of one agent kind.
    static QList<SidebarAgentUsageRowModel> rows(const QStringList& accountIDs,
                                                 const std::vector<AgentUsageWidgetAccount*>& accounts,
                                                 const QDateTime& now = QDateTime::currentDateTime());
};
