#include "commands/CommandPaletteModel.h"

#include "commands/PaletteItemIDs.h"
#include "commands/PaletteRanking.h"
#include "model/Conversation.h"
#include "model/GithubPullRequest.h"
#include "model/Integration.h"
#include "model/LinearIssue.h"
#include "model/ModelContext.h"
#include "model/PaletteQueries.h"
#include "model/Project.h"
#include "shell/ConfigStore.h"
#include "shell/KeybindingAction.h"
#include "shell/WindowState.h"
#include "support/Log.h"
#include "support/NotificationHub.h"

#include <QDir>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <exception>

namespace {

using DKind = DetailViewType::Kind;

constexpr qsizetype maxListed = 6;
constexpr qsizetype maxRecentConversations = 5;
constexpr qsizetype maxRecent = 5;

const QString conversationSymbol = QStringLiteral("bubble.left.and.bubble.right");

// A stored object of T by identifier, or none when it is gone (or cannot be read).
template <typename T> T* resolve(ModelContext* context, const PersistentIdentifier& id) {
    if (!context)
        return nullptr;
    try {
        T* object = context->object<T>(id);
        return object && !object->isDeleted() ? object : nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// "octo/app #42", as a pull request's row shows and matches it.
QString pullReference(const GithubPullRequest& pull) {
    return pull.repositoryName() + QStringLiteral(" #") + QString::number(pull.number());
}

void postFocusInput() {
    Q_EMIT NotificationHub::instance().focusConversationInput();
}

// Rows that match `query`, best first; equal scores keep their order.
template <typename T, typename Score>
std::vector<T> ranked(const std::vector<T>& candidates, Score score,
                      const std::function<bool(const T&, const T&)>& tieBreak = {}) {
    std::vector<std::pair<int, T>> scored;
    for (const T& candidate : candidates)
        if (const std::optional<int> s = score(candidate))
            scored.emplace_back(*s, candidate);
    std::stable_sort(scored.begin(), scored.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        return tieBreak && tieBreak(a.second, b.second);
    });
    std::vector<T> result;
    result.reserve(scored.size());
    for (auto& [s, candidate] : scored)
        result.push_back(std::move(candidate));
    return result;
}

} // namespace

CommandPaletteModel::CommandPaletteModel(QObject* parent) : QObject(parent) {}

void CommandPaletteModel::configure(WindowState* windowState, ModelContext* modelContext,
                                    std::function<void()> openSettings) {
    Z_TRACE();
    m_windowState = windowState;
    m_modelContext = modelContext;
    m_openSettings = openSettings ? std::move(openSettings) : [] {};
    rebuildResults();
}

void CommandPaletteModel::setQuery(const QString& query) {
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT queryChanged();
    rebuildResults();
}

void CommandPaletteModel::setSelectedIndex(int index) {
    if (index == m_selectedIndex)
        return;
    m_selectedIndex = index;
    Q_EMIT selectedIndexChanged();
}

QList<CommandPaletteItem> CommandPaletteModel::flatItems() const {
    QList<CommandPaletteItem> items;
    for (const CommandPaletteSection& section : m_sections)
        items.append(section.items);
    return items;
}

std::optional<CommandPaletteItem> CommandPaletteModel::selectedItem() const {
    qsizetype index = m_selectedIndex;
    if (index < 0)
        return std::nullopt;
    for (const CommandPaletteSection& section : m_sections) {
        if (index < section.items.size())
            return section.items[index];
        index -= section.items.size();
    }
    return std::nullopt;
}

void CommandPaletteModel::rebuildResults() {
    Z_TRACE();
    const QList<CommandPaletteItem> commands = matchingCommands();
    const QList<CommandPaletteItem> conversations = matchingConversations();
    const QList<CommandPaletteItem> projects = matchingProjects();
    const QList<CommandPaletteItem> pinned = matchingPinnedItems();
    const QList<CommandPaletteItem> integrations = matchingIntegrations();
    const QList<CommandPaletteItem> linearIssues = matchingLinearIssues();
    const QList<CommandPaletteItem> githubPulls = matchingGithubPulls();

    QList<CommandPaletteSection> built;
    QSet<QString> recentIDs;
    // Only the raw empty text: a query of blanks is a query.
    if (m_query.isEmpty()) {
        const QList<CommandPaletteItem> recent =
            recentItems(commands + conversations + projects + pinned + integrations);
        if (!recent.isEmpty()) {
            built.append({QStringLiteral("recent"), QStringLiteral("Recent"), recent});
            for (const CommandPaletteItem& item : recent)
                recentIDs.insert(item.id);
        }
    }
    const auto append = [&](const char* id, const char* title, const QList<CommandPaletteItem>& rows) {
        CommandPaletteSection section{QLatin1String(id), QLatin1String(title), {}};
        for (const CommandPaletteItem& row : rows)
            if (!recentIDs.contains(row.id))
                section.items.append(row);
        if (!section.items.isEmpty())
            built.append(std::move(section));
    };
    append("commands", "Commands", commands);
    append("conversations", "Conversations", conversations);
    append("projects", "Projects", projects);
    append("pinned", "Pinned", pinned);
    append("integrations", "Integrations", integrations);
    append("linearIssues", "Linear Issues", linearIssues);
    append("githubPulls", "Pull Requests", githubPulls);

    m_sections = std::move(built);
    Q_EMIT sectionsChanged();
    setSelectedIndex(0);
}

void CommandPaletteModel::moveSelection(int step) {
    Z_TRACE();
    qsizetype n = 0;
    for (const CommandPaletteSection& section : m_sections)
        n += section.items.size();
    if (n == 0)
        return;
    setSelectedIndex(int(((qsizetype(m_selectedIndex) + step) % n + n) % n));
}

void CommandPaletteModel::recordExecution(const CommandPaletteItem& item) {
    Z_TRACE();
    ConfigStore* store = m_windowState ? m_windowState->configStore() : nullptr;
    if (!store)
        return;
    QStringList ids = store->commandPaletteRecentItemIDs().value_or(QStringList());
    ids.removeAll(item.id);
    ids.prepend(item.id);
    if (ids.size() > maxRecent)
        ids.resize(maxRecent);
    // Written on every run, also when nothing moved.
    store->setCommandPaletteRecentItemIDs(ids);
}

// MARK: fixed commands

QList<CommandPaletteItem> CommandPaletteModel::matchingCommands() const {
    Z_TRACE();
    WindowState* state = m_windowState;
    if (!state)
        return {};
    const QPointer<WindowState> window(state);
    const QPointer<ModelContext> context(m_modelContext);
    const ConfigStore* store = state->configStore();
    const auto hint = [store](KeybindingAction action) {
        return std::optional(KeybindingActions::binding(action, store).displayString());
    };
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
    if (detail && detail->is(DKind::conversation)) {
        if (Conversation* conversation = resolve<Conversation>(context, detail->id()))
            try {
                if (Project* project = conversation->project())
                    folder = project->path();
            } catch (const std::exception&) {
            }
    } else if (detail && detail->is(DKind::newConversation)) {
        if (Project* project = resolve<Project>(context, detail->id()))
            folder = project->path();
    }

    QList<CommandPaletteItem> list;
    if (detail && detail->is(DKind::conversation)) {
        const PersistentIdentifier id = detail->id();
        list.append(command("newConversation", "New Conversation", "square.and.pencil",
                            hint(KeybindingAction::newConversation), [window, context, id] {
                                Conversation* conversation = resolve<Conversation>(context, id);
                                if (!window || !conversation)
                                    return;
                                try {
                                    if (Project* project = conversation->project())
                                        window->startNewConversation(project->id());
                                } catch (const std::exception&) {
                                }
                            }));
    } else if (detail && detail->is(DKind::newConversation)) {
        list.append(command("newConversation", "New Conversation", "square.and.pencil",
                            hint(KeybindingAction::newConversation), postFocusInput));
    }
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
        const bool shown = state->gitChangesPath() == path;
        list.append(command("toggleGitChanges", shown ? "Hide Git Changes" : "Show Git Changes",
                            "arrow.triangle.branch", hint(KeybindingAction::toggleGitChanges),
                            [window, path] {
                                if (window)
                                    window->toggleGitChanges(path);
                            }));
    }
    list.append(command("settings", "Settings…", "gearshape", QStringLiteral("Ctrl+,"), m_openSettings));

    if (m_query.isEmpty())
        return list;
    const std::vector<CommandPaletteItem> matches = ranked<CommandPaletteItem>(
        std::vector<CommandPaletteItem>(list.cbegin(), list.cend()),
        [this](const CommandPaletteItem& item) { return PaletteRanking::matchScore(m_query, item.title); });
    return {matches.cbegin(), matches.cend()};
}

// MARK: conversations and projects

QList<CommandPaletteItem> CommandPaletteModel::matchingConversations() const {
    Z_TRACE();
    WindowState* state = m_windowState;
    ModelContext* context = m_modelContext;
    if (!state || !context)
        return {};
    QList<CommandPaletteItem> items;
    try {
        std::vector<Conversation*> conversations = Conversation::latest(*context);
        if (m_query.isEmpty()) {
            if (qsizetype(conversations.size()) > maxRecentConversations)
                conversations.resize(size_t(maxRecentConversations));
        } else {
            conversations = ranked<Conversation*>(
                conversations,
                [this](Conversation* c) { return PaletteRanking::matchScore(m_query, c->displayTitle()); },
                [](Conversation* const& a, Conversation* const& b) {
                    return a->lastPromptAt() > b->lastPromptAt();
                });
        }
        for (Conversation* conversation : conversations) {
            if (items.size() == maxListed)
                break;
            items.append(conversationItem(*conversation, state));
        }
    } catch (const std::exception&) {
        // A store that cannot be read lists nothing.
        return {};
    }
    return items;
}

QList<CommandPaletteItem> CommandPaletteModel::matchingProjects() const {
    Z_TRACE();
    WindowState* state = m_windowState;
    ModelContext* context = m_modelContext;
    if (!state || !context)
        return {};
    QList<CommandPaletteItem> items;
    try {
        std::vector<Project*> projects = context->fetch<Project>();
        std::stable_sort(projects.begin(), projects.end(), [](const Project* a, const Project* b) {
            if (a->sidebarOrder() != b->sidebarOrder())
                return a->sidebarOrder() < b->sidebarOrder();
            return a->createdAt() > b->createdAt();
        });
        if (!m_query.isEmpty())
            projects = ranked<Project*>(
                projects, [this](Project* p) { return PaletteRanking::projectMatchScore(m_query, *p); });
        for (Project* project : projects) {
            if (items.size() == maxListed)
                break;
            items.append(projectItem(*project, state));
        }
    } catch (const std::exception&) {
        return {};
    }
    return items;
}

CommandPaletteItem CommandPaletteModel::conversationItem(Conversation& conversation,
                                                         WindowState* windowState) const {
    Z_TRACE();
    const QPointer<WindowState> window(windowState);
    const QPointer<ModelContext> context(conversation.context());
    const PersistentIdentifier id = conversation.id();
    Project* project = conversation.project();
    return {PaletteItemIDs::conversation(conversation),
            conversation.displayTitle(),
            project ? std::optional(project->name()) : std::nullopt,
            CommandPaletteItemImage::system(conversationSymbol),
            std::nullopt,
            [window, context, id] {
                if (window && resolve<Conversation>(context, id))
                    window->switchToExistingConversation(id);
            }};
}

CommandPaletteItem CommandPaletteModel::projectItem(Project& project, WindowState* windowState) const {
    Z_TRACE();
    const QPointer<WindowState> window(windowState);
    const QPointer<ModelContext> context(project.context());
    const PersistentIdentifier id = project.id();
    return {PaletteItemIDs::project(project),
            project.name(),
            QStringLiteral("New Conversation · ") + folderText(project.path(), QDir::homePath()),
            CommandPaletteItemImage::system(QStringLiteral("folder")),
            std::nullopt,
            [window, context, id] {
                if (window && resolve<Project>(context, id))
                    window->openProject(id);
            }};
}

QString CommandPaletteModel::folderText(const QUrl& path, const QString& home) {
    const QString folder = path.isLocalFile() ? path.toLocalFile() : path.toString();
    QString base = home;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (!path.isLocalFile() || base.isEmpty() || base == QLatin1String("/"))
        return folder;
    if (folder == base)
        return QStringLiteral("~");
    if (folder.startsWith(base + QLatin1Char('/')))
        return QLatin1Char('~') + folder.mid(base.size());
    return folder;
}

// MARK: pinned views, integrations, issues and pull requests

QList<CommandPaletteItem> CommandPaletteModel::matchingPinnedItems() const {
    Z_TRACE();
    WindowState* state = m_windowState;
    ModelContext* context = m_modelContext;
    if (!state || !context)
        return {};
    const QPointer<WindowState> window(state);
    QList<CommandPaletteItem> items;
    try {
        for (PinnedItem* pinned : PaletteQueries::pinnedItems(*context)) {
            const QString title = pinned->displayTitle();
            // The score only filters: a pinned view keeps its sidebar place.
            if (!m_query.isEmpty() && !PaletteRanking::matchScore(m_query, title))
                continue;
            const PersistentIdentifier id = pinned->id();
            items.append({PaletteItemIDs::pinned(*pinned), title, QStringLiteral("Pinned"),
                          CommandPaletteItemImage::system(pinned->systemImage()), std::nullopt, [window, id] {
                              if (window)
                                  window->openPinnedItem(id);
                          }});
        }
    } catch (const std::exception&) {
        return {};
    }
    return items;
}

QList<CommandPaletteItem> CommandPaletteModel::matchingIntegrations() const {
    Z_TRACE();
    WindowState* state = m_windowState;
    ModelContext* context = m_modelContext;
    if (!state || !context)
        return {};
    const QPointer<WindowState> window(state);
    QList<CommandPaletteItem> items;
    try {
        for (Integration* integration : PaletteQueries::enabledIntegrations(*context)) {
            QString name, kindWord, image;
            if (const auto* github = dynamic_cast<GithubIntegration*>(integration)) {
                name = github->username();
                kindWord = QStringLiteral("GitHub");
                image = QStringLiteral("github");
            } else if (const auto* linear = dynamic_cast<LinearIntegration*>(integration)) {
                name = linear->workspaceName();
                kindWord = QStringLiteral("Linear");
                image = QStringLiteral("linear");
            } else {
                continue;
            }
            if (!m_query.isEmpty() &&
                !PaletteRanking::matchScore(m_query, kindWord + QLatin1Char(' ') + name))
                continue;
            const PersistentIdentifier id = integration->id();
            items.append({PaletteItemIDs::integration(*integration), name, kindWord,
                          CommandPaletteItemImage::asset(image), std::nullopt, [window, id] {
                              if (window)
                                  window->openIntegrationContent(id);
                          }});
        }
    } catch (const std::exception&) {
        return {};
    }
    return items;
}

QList<CommandPaletteItem> CommandPaletteModel::matchingLinearIssues() const {
    Z_TRACE();
    WindowState* state = m_windowState;
    ModelContext* context = m_modelContext;
    // Searched only once something is typed.
    if (!state || !context || m_query.isEmpty())
        return {};
    QList<CommandPaletteItem> items;
    try {
        const std::vector<LinearIssue*> matches = ranked<LinearIssue*>(
            PaletteQueries::linearIssues(*context),
            [this](LinearIssue* issue) {
                return PaletteRanking::matchScore(m_query,
                                                  issue->identifier() + QLatin1Char(' ') + issue->title());
            },
            [](LinearIssue* const& a, LinearIssue* const& b) { return a->updatedAt() > b->updatedAt(); });
        for (LinearIssue* issue : matches) {
            if (items.size() == maxListed)
                break;
            items.append(linearIssueItem(*issue, state));
        }
    } catch (const std::exception&) {
        return {};
    }
    return items;
}

QList<CommandPaletteItem> CommandPaletteModel::matchingGithubPulls() const {
    Z_TRACE();
    WindowState* state = m_windowState;
    ModelContext* context = m_modelContext;
    if (!state || !context || m_query.isEmpty())
        return {};
    QList<CommandPaletteItem> items;
    try {
        const std::vector<GithubPullRequest*> matches = ranked<GithubPullRequest*>(
            PaletteQueries::githubPulls(*context), [this](GithubPullRequest* pull) {
                return PaletteRanking::matchScore(m_query,
                                                  pullReference(*pull) + QLatin1Char(' ') + pull->title());
            });
        for (GithubPullRequest* pull : matches) {
            if (items.size() == maxListed)
                break;
            items.append(githubPullItem(*pull, state));
        }
    } catch (const std::exception&) {
        return {};
    }
    return items;
}

CommandPaletteItem CommandPaletteModel::linearIssueItem(LinearIssue& issue, WindowState* windowState) const {
    Z_TRACE();
    const QPointer<WindowState> window(windowState);
    const PersistentIdentifier id = issue.id();
    return {PaletteItemIDs::linearIssue(issue),
            issue.title(),
            issue.identifier(),
            CommandPaletteItemImage::asset(QStringLiteral("linear")),
            std::nullopt,
            [window, id] {
                if (window)
                    window->openIntegrationDetail(id);
            }};
}

CommandPaletteItem CommandPaletteModel::githubPullItem(GithubPullRequest& pull,
                                                       WindowState* windowState) const {
    Z_TRACE();
    const QPointer<WindowState> window(windowState);
    const PersistentIdentifier id = pull.id();
    return {PaletteItemIDs::githubPull(pull),
            pull.title(),
            pullReference(pull),
            CommandPaletteItemImage::asset(QStringLiteral("github")),
            std::nullopt,
            [window, id] {
                if (window)
                    window->openIntegrationDetail(id);
            }};
}

// MARK: recent rows

QList<CommandPaletteItem> CommandPaletteModel::recentItems(const QList<CommandPaletteItem>& pool) const {
    Z_TRACE();
    const ConfigStore* store = m_windowState ? m_windowState->configStore() : nullptr;
    if (!store)
        return {};
    const QStringList stored = store->commandPaletteRecentItemIDs().value_or(QStringList());
    if (stored.isEmpty())
        return {};
    QHash<QString, qsizetype> index;
    for (qsizetype i = 0; i < pool.size(); ++i)
        if (!index.contains(pool[i].id)) // the first row of an id
            index.insert(pool[i].id, i);
    QList<CommandPaletteItem> items;
    for (const QString& id : stored.mid(0, maxRecent)) {
        if (const auto found = index.constFind(id); found != index.cend())
            items.append(pool[*found]);
        else if (std::optional<CommandPaletteItem> item = recentItemOutsidePools(id))
            items.append(std::move(*item));
    }
    return items;
}

std::optional<CommandPaletteItem> CommandPaletteModel::recentItemOutsidePools(const QString& id) const {
    Z_TRACE();
    WindowState* state = m_windowState;
    ModelContext* context = m_modelContext;
    if (!state || !context)
        return std::nullopt;
    // The id came from the settings file: it is only parsed and compared, and
    // its parts reach the store as bound values.
    const auto after = [&id](QLatin1String prefix) {
        return id.startsWith(prefix) ? std::optional(id.mid(prefix.size())) : std::nullopt;
    };
    try {
        if (const auto text = after(QLatin1String("conversation."))) {
            const std::optional<PersistentIdentifier> key = PersistentIdentifier::fromText(*text);
            Conversation* conversation = key ? resolve<Conversation>(context, *key) : nullptr;
            // The same id text as the source builds, and only while not archived.
            if (conversation && !conversation->archived() &&
                PaletteItemIDs::conversation(*conversation) == id)
                return conversationItem(*conversation, state);
        } else if (const auto text = after(QLatin1String("project."))) {
            if (Project* project = PaletteQueries::projectWithIdentity(*context, *text))
                return projectItem(*project, state);
        } else if (const auto text = after(QLatin1String("linearIssue."))) {
            if (LinearIssue* issue = PaletteQueries::linearIssue(*context, *text))
                return linearIssueItem(*issue, state);
        } else if (const auto text = after(QLatin1String("githubPull."))) {
            // "owner/name#42": the number follows the last "#".
            const qsizetype hash = text->lastIndexOf(QLatin1Char('#'));
            bool isNumber = false;
            const qint64 number = hash < 0 ? 0 : text->mid(hash + 1).toLongLong(&isNumber);
            if (isNumber && QString::number(number) == text->mid(hash + 1))
                if (GithubPullRequest* pull = PaletteQueries::githubPull(*context, text->left(hash), number))
                    return githubPullItem(*pull, state);
        }
    } catch (const std::exception&) {
        // A failed read skips the id.
    }
    return std::nullopt;
}
