/*
 * Turns the counts a repair gathers for each table into two yes-or-no verdicts and a text for the
 * user. Counts go into entries that are looked up by table name and made on first use, and rows
 * whose table is unknown are counted once for the whole report. The verdicts and the text are
 * worked out afresh from those counts at each call and change nothing, so they hold only for what
 * has been counted by then. The wording goes through two local helpers, one naming a table's rows
 * in singular or plural, the other joining such phrases into a list.
 */
#include "store/SalvageReport.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <utility>

// An inexact count fails this even at zero unreadable rows, since some may be missing unseen.
// Rebuilt rows need no test of their own: they are counted among the unreadable ones. With no
// tables listed, the unplaced count alone decides.
bool SalvageReport::everyRow() const {
    return unplaced == 0 && std::all_of(tables.begin(), tables.end(), [](const TableLoss& loss) {
               return loss.unreadable == 0 && loss.exact && loss.detached == 0 && loss.orphaned == 0 &&
                      loss.remended == 0 && loss.refused == 0 && loss.broken == 0;
           });
}

// Unreadable rows and inexact counts don't matter here, and neither do remended rows: they are in
// the new store, though changed, so they fail only the stricter test above.
bool SalvageReport::everyRowThatRead() const {
    return std::all_of(tables.begin(), tables.end(), [](const TableLoss& loss) {
        return loss.detached == 0 && loss.orphaned == 0 && loss.refused == 0 && loss.broken == 0;
    });
}

// The reference points into the vector, so a later call that adds a table may leave it dangling:
// use it before asking for another.
TableLoss& SalvageReport::of(const QString& table) {
    for (TableLoss& loss : tables)
        if (loss.table == table)
            return loss;
    // A new entry starts with zero counts and `exact` true, so merely asking for a table reports
    // no loss. Entries are appended, so the order of first calls sets the order in the text.
    tables.push_back({table});
    return tables.back();
}

namespace {

QString noun(const QString& table, bool plural) {
    static const QHash<QString, std::pair<const char*, const char*>> nouns = {
        {QStringLiteral("projects"), {"project", "projects"}},
        {QStringLiteral("conversations"), {"conversation", "conversations"}},
        {QStringLiteral("conversation_items"), {"transcript item", "transcript items"}},
        {QStringLiteral("message_blocks"), {"message block", "message blocks"}},
        {QStringLiteral("tool_invocations"), {"tool call", "tool calls"}},
        {QStringLiteral("agents"), {"agent", "agents"}},
        {QStringLiteral("agent_models"), {"agent model", "agent models"}},
        {QStringLiteral("integrations"), {"integration account", "integration accounts"}},
        {QStringLiteral("github_repositories"), {"GitHub repository", "GitHub repositories"}},
        {QStringLiteral("github_pull_requests"), {"pull request", "pull requests"}},
        {QStringLiteral("github_pull_detail_caches"), {"pull-request page", "pull-request pages"}},
        {QStringLiteral("linear_issues"), {"Linear issue", "Linear issues"}},
        {QStringLiteral("linear_teams"), {"Linear team", "Linear teams"}},
        {QStringLiteral("pinned_items"), {"pinned view", "pinned views"}},
        {QStringLiteral("sidebar_widgets"), {"sidebar widget", "sidebar widgets"}},
        {QStringLiteral("agent_usage_widget_accounts"), {"usage account", "usage accounts"}},
        {QStringLiteral("agent_usage_account_lanes"), {"usage lane", "usage lanes"}},
        {QStringLiteral("agent_usage_widget_account_links"),
         {"usage account's widget", "usage accounts' widgets"}},
        {QStringLiteral("store_metadata"), {"notice of files kept aside", "notices of files kept aside"}},
        {QStringLiteral("project_folder_records"),
         {"record of a project's folder", "records of projects' folders"}},
    };
    // A table not in the list gives a pair of null pointers, and its rows are then named by the
    // raw table name, as in "rows of some_table".
    const auto found = nouns.value(table);
    if (!found.first)
        return (plural ? QStringLiteral("rows of ") : QStringLiteral("row of ")) + table;
    return QString::fromLatin1(plural ? found.second : found.first);
}

QString listed(const QStringList& parts) {
    // An empty list gives an empty string here, as value() tolerates a missing index. Three parts
    // become "a, b and c".
    if (parts.size() <= 1)
        return parts.value(0);
    return parts.mid(0, parts.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + parts.last();
}

} // namespace

QString SalvageReport::sentence() const {
    QStringList unreadable, rebuilt, detached, orphaned, remended, refused, broken;
    // One table may add a phrase to several of the lists, as each count is looked at on its own.
    for (const TableLoss& loss : tables) {
        // A row rebuilt is in the new store: said as rebuilt, not as lost too.
        const qint64 lost = std::max<qint64>(loss.unreadable - loss.rebuilt, 0);
        // With 7 unreadable and 5 rebuilt, 2 are lost: "2 agents" when exact, else "at least 2
        // agents". With all 7 rebuilt, an exact table adds nothing here, while an inexact one
        // still says "an unknown number of agents".
        if (lost > 0 || !loss.exact) {
            if (loss.exact)
                unreadable << SalvageReport::rowsOf(loss.table, lost);
            else if (lost > 0)
                unreadable << QStringLiteral("at least ") + SalvageReport::rowsOf(loss.table, lost);
            else
                unreadable << QStringLiteral("an unknown number of ") + noun(loss.table, true);
        }
        if (loss.rebuilt > 0)
            rebuilt << SalvageReport::rowsOf(loss.table, loss.rebuilt);
        if (loss.detached > 0)
            detached << SalvageReport::rowsOf(loss.table, loss.detached);
        if (loss.orphaned > 0)
            orphaned << SalvageReport::rowsOf(loss.table, loss.orphaned);
        if (loss.remended > 0)
            remended << SalvageReport::rowsOf(loss.table, loss.remended);
        if (loss.refused > 0)
            refused << SalvageReport::rowsOf(loss.table, loss.refused);
        if (loss.broken > 0)
            broken << SalvageReport::rowsOf(loss.table, loss.broken);
    }
    // The sentences say "not in it" without naming the new store, so the text shown before them
    // has to.
    QStringList sentences;
    if (!unreadable.isEmpty())
        sentences << QStringLiteral("These could not be read and are not in it: %1.").arg(listed(unreadable));
    if (unplaced > 0)
        sentences << QStringLiteral(
                         "%1 found on pages of the store whose table could not be told %2 not in it.")
                         .arg(unplaced == 1 ? QStringLiteral("1 row")
                                            : QStringLiteral("%1 rows").arg(unplaced),
                              unplaced == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    if (!rebuilt.isEmpty())
        sentences << QStringLiteral(
                         "Rebuilt from what the store's indexes still hold of them (not their titles), "
                         "so that the rows that read and belong to them stay where they were: %1.")
                         .arg(listed(rebuilt));
    if (!detached.isEmpty())
        sentences << QStringLiteral(
                         "These read but are not kept, as the rows they belong to are not in it: %1.")
                         .arg(listed(detached));
    if (!orphaned.isEmpty())
        sentences << QStringLiteral("These read but belong to nothing the store held, and are not kept: %1.")
                         .arg(listed(orphaned));
    if (!remended.isEmpty())
        sentences << QStringLiteral("These read with a damaged reference and are back where the store's "
                                    "indexes place them: %1.")
                         .arg(listed(remended));
    if (!refused.isEmpty())
        sentences << QStringLiteral("These read but are not kept, as each repeats a value another row holds "
                                    "alone: %1.")
                         .arg(listed(refused));
    if (!broken.isEmpty())
        sentences << QStringLiteral(
                         "These read but are not kept, as a value each must have did not read: %1.")
                         .arg(listed(broken));
    return sentences.join(QLatin1Char(' '));
}

// Only a count of exactly 1 takes the singular, so zero reads "0 agents".
QString SalvageReport::rowsOf(const QString& table, qint64 count) {
    return QString::number(count) + QLatin1Char(' ') + noun(table, count != 1);
}
