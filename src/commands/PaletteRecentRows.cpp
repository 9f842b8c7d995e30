/*
 * Keeps the recently run rows as a list of ids in the configuration store and turns those ids back
 * into rows. recordExecution rewrites the list after a run; recentItems reads it and takes each
 * row from the current pool when it is there. An id the pool lacks goes to recentItemOutsidePools,
 * which reads the kind from the id's prefix, fetches the object and has the matching row builder
 * make the item.
 */
#include "commands/PaletteRecentRows.h"

#include "commands/PaletteConversationRows.h"
#include "commands/PaletteIntegrationRows.h"
#include "commands/PaletteItemIDs.h"
#include "model/Conversation.h"
#include "model/GithubPullRequest.h"
#include "model/Integration.h"
#include "model/LinearIssue.h"
#include "model/ModelContext.h"
#include "model/PaletteQueries.h"
#include "model/Project.h"
#include "shell/ConfigStore.h"
#include "shell/WindowState.h"
#include "support/Log.h"

#include <QHash>

#include <exception>

namespace {

// Applied both when the list is written and when it is read.
constexpr qsizetype maxRecent = 5;

} // namespace

void PaletteRecentRows::recordExecution(const CommandPaletteItem& item, WindowState* windowState) {
    ConfigStore* store = windowState ? windowState->configStore() : nullptr;
    if (!store)
        return;
    QStringList ids = store->commandPaletteRecentItemIDs().value_or(QStringList());
    // Removing the id before it is put in front keeps it from appearing twice: running c with a,
    // b, c stored gives c, a, b.
    ids.removeAll(item.id);
    ids.prepend(item.id);
    if (ids.size() > maxRecent)
        ids.resize(maxRecent);
    // Written on every run, also when nothing moved.
    store->setCommandPaletteRecentItemIDs(ids);
}

QList<CommandPaletteItem> PaletteRecentRows::recentItems(const QList<CommandPaletteItem>& pool,
                                                         WindowState* windowState,
                                                         ModelContext* modelContext) {
    const ConfigStore* store = windowState ? windowState->configStore() : nullptr;
    if (!store)
        return {};
    const QStringList stored = store->commandPaletteRecentItemIDs().value_or(QStringList());
    if (stored.isEmpty())
        return {};
    // Maps ids to pool positions, so the pool is walked once and not again for each stored id.
    // QHash::insert would replace an earlier entry, hence the check before it.
    QHash<QString, qsizetype> index;
    for (qsizetype i = 0; i < pool.size(); ++i)
        if (!index.contains(pool[i].id)) // the first row of an id
            index.insert(pool[i].id, i);
    QList<CommandPaletteItem> items;
    // The result follows the stored order, not the pool's. The cut also holds for a stored list
    // that is longer than the limit.
    for (const QString& id : stored.mid(0, maxRecent)) {
        if (const auto found = index.constFind(id); found != index.cend())
            items.append(pool[*found]);
        else if (std::optional<CommandPaletteItem> item =
                     recentItemOutsidePools(id, windowState, modelContext))
            items.append(std::move(*item));
    }
    return items;
}

// Ids with the prefixes "command.", "pinned." and "integration." match no branch below and give no
// row, so those rows show up as recent only while the pool holds them.
std::optional<CommandPaletteItem> PaletteRecentRows::recentItemOutsidePools(const QString& id,
                                                                            WindowState* windowState,
                                                                            ModelContext* modelContext) {
    Z_TRACE();
    WindowState* state = windowState;
    ModelContext* context = modelContext;
    if (!state || !context)
        return std::nullopt;
    // The id came from the settings file: it is only parsed and compared, and
    // its parts reach the store as bound values.
    const auto after = [&id](QLatin1String prefix) {
        // Gives the rest of the id after the prefix, or nothing when the id is of another kind.
        return id.startsWith(prefix) ? std::optional(id.mid(prefix.size())) : std::nullopt;
    };
    try {
        if (const auto text = after(QLatin1String("conversation."))) {
            // A text that does not parse as an identifier leaves `key` empty, and the store is
            // then not asked.
            const std::optional<PersistentIdentifier> key = PersistentIdentifier::fromText(*text);
            Conversation* conversation =
                key ? PaletteConversationRows::stored<Conversation>(context, *key) : nullptr;
            // The same id text as the source builds, and only while not archived.
            if (conversation && !conversation->archived() &&
                PaletteItemIDs::conversation(*conversation) == id)
                return PaletteConversationRows::conversationItem(*conversation, state, context);
        } else if (const auto text = after(QLatin1String("project."))) {
            if (Project* project = PaletteQueries::projectWithIdentity(*context, *text))
                return PaletteConversationRows::projectItem(*project, state, context);
        } else if (const auto text = after(QLatin1String("linearIssue."))) {
            if (LinearIssue* issue = PaletteQueries::linearIssue(*context, *text))
                return PaletteIntegrationRows::linearIssueItem(*issue, state);
        } else if (const auto text = after(QLatin1String("githubPull."))) {
            // "owner/name#42": the number follows the last "#".
            const qsizetype hash = text->lastIndexOf(QLatin1Char('#'));
            // Without a "#" this stays false, so no lookup is made and the 0 below is never used
            // as a number.
            bool isNumber = false;
            const qint64 number = hash < 0 ? 0 : text->mid(hash + 1).toLongLong(&isNumber);
            // Accepts only digits written the way PaletteItemIDs writes them: "acme/tools#042"
            // parses as 42, but "42" differs from "042" and the id is dropped.
            if (isNumber && QString::number(number) == text->mid(hash + 1))
                if (GithubPullRequest* pull = PaletteQueries::githubPull(*context, text->left(hash), number))
                    return PaletteIntegrationRows::githubPullItem(*pull, state);
        }
    } catch (const std::exception&) {
        // A failed read skips the id.
    }
    // Reached for an unknown kind, an object that is gone or archived, and a failed read alike;
    // recentItems then goes on with the next id.
    return std::nullopt;
}
