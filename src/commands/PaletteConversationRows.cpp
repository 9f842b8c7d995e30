/*
 * Finds conversations and projects for the palette and turns them into rows. The matching methods
 * read lists from PaletteCandidates, pick entries by index through PaletteRanking, and hand plain
 * values to two private row builders. The methods that start from a model object use the same
 * builders, so both routes give the same row. A row keeps an identifier instead of an object, and
 * its action looks that up again through the stored lookup before it touches the window.
 */
#include "commands/PaletteConversationRows.h"

#include "commands/PaletteCandidates.h"
#include "commands/PaletteItemIDs.h"
#include "commands/PaletteRanking.h"
#include "model/Conversation.h"
#include "model/ModelContext.h"
#include "model/Project.h"
#include "shell/WindowState.h"
#include "support/Log.h"

#include <QDir>
#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace {

// Applies to the empty query; a typed query is limited by PaletteRanking::maxListed instead.
constexpr qsizetype maxRecentConversations = 5;

const QString conversationSymbol = QStringLiteral("bubble.left.and.bubble.right");

} // namespace

// Folds a null context, a missing object, a deleted object and a thrown std::exception into one
// nullptr, so callers need a single check. The pointer is meant for immediate use; rows keep the
// identifier and call this again when they run.
template <typename T>
T* PaletteConversationRows::stored(ModelContext* context, const PersistentIdentifier& id) {
    if (!context)
        return nullptr;
    try {
        T* object = context->object<T>(id);
        // The context can still hand back an object that is marked deleted, so finding one isn't
        // enough.
        return object && !object->isDeleted() ? object : nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}
// The template's body is in this source file, so other sources can link just the types
// instantiated here. A further type needs its own line.
template Conversation* PaletteConversationRows::stored<Conversation>(ModelContext*,
                                                                     const PersistentIdentifier&);
template Project* PaletteConversationRows::stored<Project>(ModelContext*, const PersistentIdentifier&);

// An empty query takes the newest entries without scoring; a typed one scores the whole list. A
// null result from the candidates gives no rows on either path.
QList<CommandPaletteItem> PaletteConversationRows::matchingConversations(const QString& query,
                                                                         WindowState* windowState,
                                                                         ModelContext* modelContext,
                                                                         PaletteCandidates& candidates) {
    if (!windowState || !modelContext)
        return {};
    QList<CommandPaletteItem> items;
    if (query.isEmpty()) {
        // The five last prompted: the head of the whole list when it is read,
        // else those five alone.
        if (const PaletteCandidates::Conversations* held = candidates.heldConversations()) {
            const PaletteQueries::ConversationCandidates& all = held->list;
            // Fetched once for the loop; each row's persistent identifier is put together from the
            // compact row and this store identity.
            const QString store = modelContext->storeIdentity();
            for (const PaletteQueries::ConversationCandidates::Row& row : all.rows) {
                // Stops at five, which are the newest because the held list starts with the last
                // prompted.
                if (items.size() == maxRecentConversations)
                    break;
                // The compact row doesn't hold its strings: the title is looked up in the list's
                // text, and row.project is an index into projectNames.
                items.append(conversationRow(all.id(row, store), all.text.text(row.title),
                                             all.projectNames[size_t(row.project)], windowState,
                                             modelContext));
            }
            return items;
        }
        const std::vector<ConversationSummary>* latest =
            candidates.latestConversations(maxRecentConversations);
        if (!latest)
            return {};
        // Summaries already carry their identifier and display strings, so no lookup in shared
        // text is needed here.
        for (const ConversationSummary& summary : *latest)
            items.append(conversationRow(summary.id, summary.displayTitle, summary.projectName, windowState,
                                         modelContext));
        return items;
    }
    const PaletteCandidates::Conversations* conversations = candidates.conversations();
    if (!conversations)
        return {};
    const PaletteQueries::ConversationCandidates& all = conversations->list;
    // Works on indexes, so no row is copied while ranking. The member pointer tells the shared
    // scorer which text of the row to match.
    const auto score = [&](size_t i) {
        return conversations->score(query, all.rows[i], &PaletteQueries::ConversationCandidates::Row::title);
    };
    // Used for equal scores: the later prompt goes first.
    const auto newer = [&](size_t a, size_t b) {
        return all.rows[a].lastPromptAt > all.rows[b].lastPromptAt;
    };
    const QString store = modelContext->storeIdentity();
    for (const size_t i : PaletteRanking::best(all.rows.size(), PaletteRanking::maxListed, score, newer)) {
        const PaletteQueries::ConversationCandidates::Row& row = all.rows[i];
        items.append(conversationRow(all.id(row, store), all.text.text(row.title),
                                     all.projectNames[size_t(row.project)], windowState, modelContext));
    }
    return items;
}

// Both branches fill a list of indexes into the same candidates, and one loop then builds the
// rows.
QList<CommandPaletteItem> PaletteConversationRows::matchingProjects(const QString& query,
                                                                    WindowState* windowState,
                                                                    ModelContext* modelContext,
                                                                    PaletteCandidates& candidates) {
    if (!windowState || !modelContext)
        return {};
    const std::vector<PaletteCandidates::Project>* projects = candidates.projects();
    if (!projects)
        return {};
    std::vector<size_t> shown;
    if (query.isEmpty()) {
        // Takes the candidates in the order they come, which is the sidebar order. With fewer
        // projects than the limit, all are shown.
        for (size_t i = 0; i < projects->size() && qsizetype(i) < PaletteRanking::maxListed; ++i)
            shown.push_back(i);
    } else {
        // The better of the name's score and the command's (projectMatchScore).
        const auto score = [&](size_t i) {
            // Lower is better, so two matches give the smaller score: 3 by name and 1 by command
            // gives 1. With one match that score counts, and with none the project is left out.
            const std::optional<int> byName = PaletteRanking::matchScore(query, (*projects)[i].byName);
            const std::optional<int> byCommand = PaletteRanking::matchScore(query, (*projects)[i].byCommand);
            if (byName && byCommand)
                return std::optional(std::min(*byName, *byCommand));
            return byName ? byName : byCommand;
        };
        shown = PaletteRanking::best(projects->size(), PaletteRanking::maxListed, score,
                                     PaletteRanking::noTieBreak);
    }
    QList<CommandPaletteItem> items;
    for (const size_t i : shown) {
        const PaletteCandidates::Project& project = (*projects)[i];
        items.append(projectRow(project.id, project.identity, project.name, project.folder, windowState,
                                modelContext));
    }
    return items;
}

// A conversation without a project gets a row with no second line, not an empty one.
CommandPaletteItem PaletteConversationRows::conversationItem(Conversation& conversation,
                                                             WindowState* windowState,
                                                             ModelContext* modelContext) {
    Project* project = conversation.project();
    return conversationRow(conversation.id(), conversation.displayTitle(),
                           project ? std::optional(project->name()) : std::nullopt, windowState,
                           modelContext);
}

// Captures the identifier by value because the reference parameter may be gone by the time the
// action runs.
CommandPaletteItem PaletteConversationRows::conversationRow(const PersistentIdentifier& id,
                                                            const QString& title,
                                                            const std::optional<QString>& projectName,
                                                            WindowState* windowState,
                                                            ModelContext* modelContext) {
    Z_TRACE();
    const QPointer<WindowState> window(windowState);
    const QPointer<ModelContext> context(modelContext);
    return {PaletteItemIDs::conversation(id),
            title,
            projectName,
            CommandPaletteItemImage::system(conversationSymbol),
            std::nullopt,
            [window, context, id] {
                // The lookup serves as an existence check; the window is given the identifier, not
                // the object.
                if (window && stored<Conversation>(context, id))
                    window->switchToExistingConversation(id);
            }};
}

CommandPaletteItem PaletteConversationRows::projectItem(Project& project, WindowState* windowState,
                                                        ModelContext* modelContext) {
    return projectRow(project.id(), project.identityText(), project.name(),
                      folderText(project.path(), QDir::homePath()), windowState, modelContext);
}

// Takes two identifiers with different uses: identity forms the palette item's own identifier,
// while id finds the project in the store when the row runs.
CommandPaletteItem PaletteConversationRows::projectRow(const PersistentIdentifier& id,
                                                       const QString& identity, const QString& name,
                                                       const QString& folder, WindowState* windowState,
                                                       ModelContext* modelContext) {
    Z_TRACE();
    const QPointer<WindowState> window(windowState);
    const QPointer<ModelContext> context(modelContext);
    return {PaletteItemIDs::project(identity),
            name,
            QStringLiteral("New Conversation · ") + folder,
            CommandPaletteItemImage::system(QStringLiteral("folder")),
            std::nullopt,
            [window, context, id] {
                if (window && stored<Project>(context, id))
                    window->openProject(id);
            }};
}

// Shortens by whole path components. With home "/home/ann/", the base becomes "/home/ann" and
// "/home/ann/work" becomes "~/work", while "/home/anna" stays as it is.
QString PaletteConversationRows::folderText(const QUrl& path, const QString& home) {
    const QString folder = path.isLocalFile() ? path.toLocalFile() : path.toString();
    // Trailing slashes are cut so that the comparisons below see one form; the size check keeps a
    // home of "/" from becoming empty.
    QString base = home;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // An empty base would make the prefix below a bare "/", so every absolute path would gain a
    // "~". A root home and non-local addresses are left unshortened too.
    if (!path.isLocalFile() || base.isEmpty() || base == QLatin1String("/"))
        return folder;
    if (folder == base)
        return QStringLiteral("~");
    // The added slash keeps a sibling such as "/home/anna" from matching. mid starts at the base's
    // length, 9 for "/home/ann", so the slash stays after the "~".
    if (folder.startsWith(base + QLatin1Char('/')))
        return QLatin1Char('~') + folder.mid(base.size());
    return folder;
}
