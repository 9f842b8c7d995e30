/*
 * Turns usage accounts into the plain texts and fractions that one row each shows. rows() first
 * narrows the accounts with visibleAccounts(), counts them per agent kind, and then builds a model
 * for each with the hint whether its kind occurs more than once. The constructor settles the name
 * before anything else, because the help text starts with it, and then fills either the gauges or
 * a status text, never both. The same `now` goes through every call, so all texts of one pass are
 * relative to one moment.
 */
#include "sidebar/SidebarAgentUsageRowModel.h"

#include "model/AgentUsageAccountLane.h"
#include "model/AgentUsageWidgetAccount.h"
#include "support/Log.h"
#include "usage/AgentUsageFormatting.h"

#include <QHash>
#include <QSet>

#include <algorithm>

SidebarAgentUsageRowModel::Gauge::Gauge(QString title, QString percentText, double fraction)
    : title(std::move(title)), percentText(std::move(percentText)), fraction(fraction) {}

// The text is made from the lane's own percentage, while only the fraction is held within 0 to 1.
// A lane at 130 percent gives a full bar of 1.0 beside a text made from 130; one at 45 gives 0.45,
// and a negative one gives an empty bar.
SidebarAgentUsageRowModel::Gauge::Gauge(const AgentUsageAccountLane& lane)
    : title(lane.title()), percentText(AgentUsageFormatting::percent(lane.usedPercent())) {
    Z_TRACE();
    const double share = lane.usedPercent() / 100.0;
    // A share that is not a number counts as empty, like its percentage.
    fraction = share > 0 ? std::min(share, 1.0) : 0.0;
}

SidebarAgentUsageRowModel::SidebarAgentUsageRowModel(const AgentUsageWidgetAccount& account,
                                                     bool showsAccountLabel, const QDateTime& now) {
    Z_TRACE();
    // A name given to the account wins outright: neither the subtitle nor a tail is added, even
    // when `showsAccountLabel` is set. An empty given name counts as none.
    if (const std::optional<QString> given = account.name(); given && !given->isEmpty()) {
        name = *given;
    } else {
        name = account.agentDisplayName();
        if (const QString subtitle = account.accountSubtitle(); showsAccountLabel && !subtitle.isEmpty()) {
            name += QStringLiteral(" · ") + subtitle;
            // The tail needs a subtitle that ends with the workspace and holds more than it. "Ann
            // · Team" with workspace "Team" gives the tail " · Team"; a subtitle of just "Team"
            // gives none, as nothing in front of it could be cut.
            const std::optional<QString> workspace = account.workspaceLabel();
            if (workspace && !workspace->trimmed().isEmpty() && subtitle.endsWith(*workspace) &&
                subtitle.size() > workspace->size())
                nameTail = QStringLiteral(" · ") + *workspace;
        }
    }
    id = account.identifier();
    iconName = account.agentIconName();
    // With a headline lane the row shows meters and leaves here, so `statusText` stays unset even
    // if the last refresh failed; that failure then appears in the help text alone. Comparing lane
    // identifiers keeps one lane from being drawn as both meters.
    if (const AgentUsageAccountLane* main = account.headlineLane()) {
        headline = Gauge(*main);
        if (const AgentUsageAccountLane* sessionLane = account.sessionLane();
            sessionLane && sessionLane->laneID() != main->laneID())
            session = Gauge(*sessionLane);
        help = helpText(name, account, now);
        return;
    }
    // With no lane to show, an error comes first; otherwise the fetch time tells an account that
    // answered without usage from one still waiting for its first answer.
    const std::optional<AgentUsageError> error = account.lastError();
    if (error) {
        statusText = error->shortLabel();
        help = error->errorDescription(now);
    } else {
        statusText = account.fetchedAt() ? QStringLiteral("No usage reported") : QStringLiteral("Loading…");
        help = name + QStringLiteral(" usage hasn't loaded yet.");
    }
}

// Optional parts add no line when absent, so an account without plan, label, lanes, spend, fetch
// time or error yields the name alone, with no trailing line break.
QString SidebarAgentUsageRowModel::helpText(const QString& name, const AgentUsageWidgetAccount& account,
                                            const QDateTime& now) {
    Z_TRACE();
    QStringList lines;
    const std::optional<QString> plan = account.planLabel();
    lines << (plan ? name + QStringLiteral(" — ") + *plan : name);
    if (const std::optional<QString> label = account.accountLabel())
        lines << *label;
    for (const AgentUsageAccountLane* lane : account.sortedLanes()) {
        QString line =
            lane->title() + QStringLiteral(": ") + AgentUsageFormatting::percent(lane->usedPercent());
        if (const std::optional<QString> reset = AgentUsageFormatting::reset(lane->resetsAt()))
            line += QStringLiteral(" · ") + *reset;
        lines << line;
    }
    if (const std::optional<AgentUsageSpend> spend = account.spend())
        lines << QStringLiteral("Extra usage: ") + AgentUsageFormatting::spend(*spend);
    if (const std::optional<QDateTime> fetched = account.fetchedAt())
        lines << AgentUsageFormatting::updated(*fetched, now);
    if (const std::optional<AgentUsageError> error = account.lastError())
        lines << QStringLiteral("Last refresh failed: ") + error->errorDescription(now);
    return lines.join(QLatin1Char('\n'));
}

std::vector<AgentUsageWidgetAccount*>
SidebarAgentUsageRowModel::visibleAccounts(const QStringList& accountIDs,
                                           const std::vector<AgentUsageWidgetAccount*>& accounts) {
    // The set drops repeated identifiers, and one that matches no account is passed over silently.
    const QSet<QString> wanted(accountIDs.begin(), accountIDs.end());
    std::vector<AgentUsageWidgetAccount*> result;
    if (wanted.isEmpty())
        return result;
    for (AgentUsageWidgetAccount* account : accounts)
        if (account->enabled() && wanted.contains(account->identifier()))
            result.push_back(account);
    return result;
}

QList<SidebarAgentUsageRowModel>
SidebarAgentUsageRowModel::rows(const QStringList& accountIDs,
                                const std::vector<AgentUsageWidgetAccount*>& accounts, const QDateTime& now) {
    const std::vector<AgentUsageWidgetAccount*> visible = visibleAccounts(accountIDs, accounts);
    // Counting only visible accounts keeps names short: a disabled or unselected second account of
    // a kind adds no label. With two visible accounts of one kind and one of another, the first
    // two get the label flag and the third does not.
    QHash<QString, int> perKind;
    for (const AgentUsageWidgetAccount* account : visible)
        ++perKind[account->typeRaw()];
    QList<SidebarAgentUsageRowModel> result;
    for (const AgentUsageWidgetAccount* account : visible)
        result.append(SidebarAgentUsageRowModel(*account, perKind.value(account->typeRaw()) > 1, now));
    return result;
}
