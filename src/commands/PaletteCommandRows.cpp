/*
 * Turns the window's current state into palette rows, then narrows them by the query. The detail
 * decides how a new conversation starts and which project folder, if any, the git row acts on; the
 * content and the history decide further rows. State is read while the list is built, but the
 * actions run later, so they capture weak pointers and copied identifiers and check them again.
 * Scoring comes last, over the finished list, so a command the state rules out can't be matched.
 */
#include "commands/PaletteCommandRows.h"

#include "commands/PaletteConversationRows.h"
#include "commands/PaletteItemIDs.h"
#include "commands/PaletteRanking.h"
#include "model/Conversation.h"
#include "model/ModelContext.h"
#include "model/Project.h"
#include "shell/ConfigStore.h"
#include "shell/KeybindingAction.h"
#include "shell/WindowState.h"
#include "support/NotificationHub.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <vector>

namespace {

using DKind = DetailViewType::Kind;

// Needs no window, since it goes through the shared hub; having no captures, it can be passed
// directly as a row's action.
void postFocusInput() {
    Q_EMIT NotificationHub::instance().focusConversationInput();
}

// Rows that match `query`, best first; equal scores keep their order.
template <typename T, typename Score> std::vector<T> ranked(const std::vector<T>& candidates, Score score) {
    // A candidate whose score is nullopt is dropped here. Lower scores are better: A=2, B=0,
    // C=none, D=2 gives B, A, D.
    std::vector<std::pair<int, T>> scored;
    for (const T& candidate : candidates)
        if (const std::optional<int> s = score(candidate))
            scored.emplace_back(*s, candidate);
    // Compares the scores alone, so T needs no ordering of its own, and the stable sort leaves
    // equal scores in list order.
    std::stable_sort(scored.begin(), scored.end(),
                     [&](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<T> result;
    result.reserve(scored.size());
    for (auto& [s, candidate] : scored)
        result.push_back(std::move(candidate));
    return result;
}

} // namespace

// Appends the rows in display order, so moving an append moves the command in the unfiltered
// palette and among equal scores.
QList<CommandPaletteItem> PaletteCommandRows::matchingCommands(const QString& query, WindowState* windowState,
                                                               ModelContext* modelContext,
                                                               const std::function<void()>& openSettings) {
    WindowState* state = windowState;
    if (!state)
        return {};
    // A row can outlive the window state or the context; QPointer then reads as null and the
    // action does nothing.
    const QPointer<WindowState> window(state);
    const QPointer<ModelContext> context(modelContext);
    const ConfigStore* store = state->configStore();
    // The shortcut text is worked out while the list is built. This lambda holds the raw store
    // pointer, so it must not be captured by a row's action.
    const auto hint = [store](KeybindingAction action) {
        return std::optional(KeybindingActions::binding(action, store).displayString());
    };
    // The title is decoded as UTF-8 because "Settings…" has a non-ASCII character; names and
    // symbols are plain ASCII.
    const auto command = [](const char* name, const char* title, const char* symbol,
                            std::optional<QString> shortcut, std::function<void()> action) {
        return CommandPaletteItem{PaletteItemIDs::command(QLatin1String(name)),
                                  QString::fromUtf8(title),
                                  std::nullopt,
                                  CommandPaletteItemImage::system(QLatin1String(symbol)),
                                  std::move(shortcut),
                                  std::move(action)};
    };

    const std::optional<DetailViewType>& detail = state->detail();
    // The project folder of the detail: a conversation's project, or the
    // project of a new-conversation page.
    std::optional<QUrl> folder;
    // If the conversation is gone, has no project or throws while its project is read, folder
    // stays empty and the git row is left out.
    if (detail && detail->is(DKind::conversation)) {
        if (Conversation* conversation = PaletteConversationRows::stored<Conversation>(context, detail->id()))
            try {
                if (Project* project = conversation->project())
                    folder = project->path();
            } catch (const std::exception&) {
            }
    } else if (detail && detail->is(DKind::newConversation)) {
        if (Project* project = PaletteConversationRows::stored<Project>(context, detail->id()))
            folder = project->path();
    }

    QList<CommandPaletteItem> list;
    if (detail && detail->is(DKind::conversation)) {
        // Copied so that the action starts from the conversation shown when the list was built,
        // even if the detail has changed since.
        const PersistentIdentifier id = detail->id();
        list.append(command("newConversation", "New Conversation", "square.and.pencil",
                            hint(KeybindingAction::newConversation), [window, context, id] {
                                Conversation* conversation =
                                    PaletteConversationRows::stored<Conversation>(context, id);
                                if (!window || !conversation)
                                    return;
                                try {
                                    if (Project* project = conversation->project())
                                        window->startNewConversation(project->id());
                                } catch (const std::exception&) {
                                }
                            }));
    } else if (detail && detail->is(DKind::newConversation)) {
        // The page is already a new conversation, so the same command just focuses its input. The
        // branches exclude each other, so the identifier occurs at most once.
        list.append(command("newConversation", "New Conversation", "square.and.pencil",
                            hint(KeybindingAction::newConversation), postFocusInput));
    }
    // A window with no content yet also gets this row.
    if (!state->content() || !state->content()->is(ContentViewType::Kind::latestConversations))
        list.append(command("allConversations", "All conversations", "bubble.left.and.bubble.right",
                            std::nullopt, [window] {
                                if (window)
                                    window->openAllConversations();
                            }));
    list.append(command("addNewProject", "Add New Project", "folder.badge.plus",
                        hint(KeybindingAction::addNewProject), [window] {
                            if (window)
                                window->setShowingProjectPicker(true);
                        }));
    list.append(command("focusInput", "Focus Input", "text.cursor", hint(KeybindingAction::focusInput),
                        postFocusInput));
    if (!state->history().back().isEmpty())
        list.append(
            command("goBack", "Go Back", "chevron.backward", hint(KeybindingAction::goBack), [window] {
                if (window)
                    window->goBackInHistory();
            }));
    if (!state->history().forward().isEmpty())
        list.append(command("goForward", "Go Forward", "chevron.forward", hint(KeybindingAction::goForward),
                            [window] {
                                if (window)
                                    window->goForwardInHistory();
                            }));
    if (folder) {
        const QUrl path = *folder;
        // Chooses the title alone; the identifier and the toggling action are the same for both. A
        // query is therefore matched against the title that fits the current state.
        const bool shown = state->gitChangesPath() == path;
        list.append(command("toggleGitChanges", shown ? "Hide Git Changes" : "Show Git Changes",
                            "arrow.triangle.branch", hint(KeybindingAction::toggleGitChanges),
                            [window, path] {
                                if (window)
                                    window->toggleGitChanges(path);
                            }));
    }
    // This shortcut is fixed text and isn't looked up in the bindings as the others are.
    list.append(command("settings", "Settings…", "gearshape", QStringLiteral("Ctrl+,"), openSettings));

    // Returning before scoring keeps the fixed order for an empty query.
    if (query.isEmpty())
        return list;
    const std::vector<CommandPaletteItem> matches = ranked<CommandPaletteItem>(
        std::vector<CommandPaletteItem>(list.cbegin(), list.cend()),
        [&query](const CommandPaletteItem& item) { return PaletteRanking::matchScore(query, item.title); });
    return {matches.cbegin(), matches.cend()};
}
