#include "commands/CommandPaletteModel.h"

#include "commands/PaletteItemIDs.h"
#include "commands/PaletteRanking.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/ConversationQueries.h"
#include "model/GithubPullRequest.h"
#include "model/Integration.h"
#include "model/LinearIssue.h"
#include "model/ModelContext.h"
#include "model/PaletteQueries.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "model/Schema.h"
#include "shell/ConfigStore.h"
#include "shell/KeybindingAction.h"
#include "shell/WindowState.h"
#include "support/Log.h"
#include "support/NotificationHub.h"

#include <QDir>
#include <QHash>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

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
QString pullReference(const QString& repositoryName, qint64 number) {
    return repositoryName + QStringLiteral(" #") + QString::number(number);
}

void postFocusInput() {
    Q_EMIT NotificationHub::instance().focusConversationInput();
}

// Rows that match `query`, best first; equal scores keep their order.
template <typename T, typename Score> std::vector<T> ranked(const std::vector<T>& candidates, Score score) {
    std::vector<std::pair<int, T>> scored;
    for (const T& candidate : candidates)
        if (const std::optional<int> s = score(candidate))
            scored.emplace_back(*s, candidate);
    std::stable_sort(scored.begin(), scored.end(),
                     [&](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<T> result;
    result.reserve(scored.size());
    for (auto& [s, candidate] : scored)
        result.push_back(std::move(candidate));
    return result;
}

// The positions of the first `limit` of `count` candidates that score, best
// first: by score, then by `before` (a tie-break over positions), then in
// their own order. Only the kept ones are sorted.
template <typename Score, typename Before>
std::vector<size_t> best(size_t count, qsizetype limit, Score score, Before before) {
    std::vector<std::pair<int, size_t>> scored;
    for (size_t i = 0; i < count; ++i)
        if (const std::optional<int> s = score(i))
            scored.emplace_back(*s, i);
    const auto comesFirst = [&](const std::pair<int, size_t>& a, const std::pair<int, size_t>& b) {
        if (a.first != b.first)
            return a.first < b.first;
        if (before(a.second, b.second))
            return true;
        if (before(b.second, a.second))
            return false;
        return a.second < b.second;
    };
    const size_t kept = std::min(scored.size(), size_t(limit));
    std::partial_sort(scored.begin(), scored.begin() + qsizetype(kept), scored.end(), comesFirst);
    std::vector<size_t> result;
    result.reserve(kept);
    for (size_t i = 0; i < kept; ++i)
        result.push_back(scored[i].second);
    return result;
}

constexpr auto noTieBreak = [](size_t, size_t) { return false; };

// The palette's workers: kept for the process, so that no opening waits for
// a thread to start.
QThreadPool& workers() {
    // Ends at exit, once what runs on it is done.
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setObjectName(QStringLiteral("palette workers"));
        pool.setExpiryTimeout(-1);
        pool.setMaxThreadCount(8);
        return true;
    }();
    Q_UNUSED(configured);
    return pool;
}

// How many parts the conversations are read in, side by side with the
// issues and the pull requests.
int conversationParts() {
    return std::clamp(QThread::idealThreadCount() - 2, 1, 3);
}

// A long list's rows and their match texts prepared for scoring: the plain
// ASCII ones are scored from the list's text as it is, the others prepared
// once (by the row's `prepared` index).
template <typename List> struct Scored {
    List list;
    std::vector<PaletteRanking::Candidate> prepared;

    // Prepares the texts of rows not prepared yet that need it (rows read
    // again after a save come unprepared).
    template <typename Row> void prepare(PaletteQueries::TextSlice Row::*text) {
        for (Row& row : list.rows)
            if (row.prepared < 0 && !PaletteRanking::isPlainAscii(list.text.view(row.*text))) {
                row.prepared = qint32(prepared.size());
                prepared.emplace_back(list.text.text(row.*text));
            }
    }
    template <typename Row>
    std::optional<int> score(const QString& query, const Row& row,
                             PaletteQueries::TextSlice Row::*text) const {
        if (row.prepared >= 0)
            return PaletteRanking::matchScore(query, prepared[size_t(row.prepared)]);
        return PaletteRanking::matchScoreAscii(query, list.text.view(row.*text));
    }
};

} // namespace

// What the store-backed sources score, read once per palette session as
// plain values (no stored objects stay loaded for it) and read again only
// after the store reports a change to that kind. An absent list has not
// been read yet, or was dropped by a change.
struct CommandPaletteModel::Candidates {
    struct Project {
        PersistentIdentifier id;
        QString identity;
        QString name;
        QString folder;
        PaletteRanking::Candidate byName;
        PaletteRanking::Candidate byCommand; // "New Conversation " and the name
    };
    struct Pinned {
        PersistentIdentifier id;
        QString title;
        QString image;
        PaletteRanking::Candidate text;
    };
    struct Integration {
        PersistentIdentifier id;
        QString uid;
        QString name;
        QString kindWord;
        QString image;
        PaletteRanking::Candidate text; // the kind word, a blank and the name
    };
    // The empty query's conversations, while the whole list is not read.
    std::optional<std::vector<ConversationSummary>> latestConversations;
    // Every conversation not archived, kept in step with each save.
    std::optional<Scored<PaletteQueries::ConversationCandidates>> conversations;
    std::optional<std::vector<Project>> projects;
    std::optional<std::vector<Pinned>> pinned;
    std::optional<std::vector<Integration>> integrations;
    std::optional<Scored<PaletteQueries::LinearIssueCandidates>> issues;
    std::optional<Scored<PaletteQueries::GithubPullCandidates>> pulls;

    void clear() { *this = Candidates(); }

    // The three long lists, read through `context`; each throws StoreError.
    void readConversations(ModelContext& context) {
        keepConversations(PaletteQueries::conversationCandidates(context));
    }
    void keepConversations(PaletteQueries::ConversationCandidates read) {
        conversations = {std::move(read), {}};
        conversations->prepare(&PaletteQueries::ConversationCandidates::Row::title);
    }
    void readIssues(ModelContext& context) {
        issues = {PaletteQueries::linearIssueCandidates(context), {}};
        issues->prepare(&PaletteQueries::LinearIssueCandidates::Row::text);
    }
    void readPulls(ModelContext& context) {
        pulls = {PaletteQueries::githubPullCandidates(context), {}};
        pulls->prepare(&PaletteQueries::GithubPullCandidates::Row::text);
    }
};

CommandPaletteModel::CommandPaletteModel(QObject* parent)
    : QObject(parent), m_candidates(std::make_unique<Candidates>()) {
    connect(&m_prefetchWatcher, &QFutureWatcher<std::shared_ptr<Candidates>>::finished, this,
            &CommandPaletteModel::keepPrefetched);
}

CommandPaletteModel::~CommandPaletteModel() {
    // The worker holds the store's container: it ends before the palette does.
    dropPrefetched();
}

void CommandPaletteModel::configure(WindowState* windowState, ModelContext* modelContext,
                                    std::function<void()> openSettings) {
    Z_TRACE();
    m_windowState = windowState;
    if (modelContext != m_modelContext) {
        disconnect(m_storeWatch);
        dropPrefetched();
        m_candidates->clear();
        if (modelContext)
            m_storeWatch =
                connect(modelContext, &ModelContext::changed, this, &CommandPaletteModel::storeDidChange);
    }
    m_modelContext = modelContext;
    m_openSettings = openSettings ? std::move(openSettings) : [] {};
    // The worker reads while the first results are built and drawn.
    prefetch();
    rebuildResults();
}

void CommandPaletteModel::setKeepsCandidates(bool keeps) {
    m_keepsCandidates = keeps;
    if (!keeps)
        m_candidates->clear();
}

void CommandPaletteModel::prefetch() {
    const Candidates& cache = *m_candidates;
    if (!m_keepsCandidates || !m_windowState || !m_modelContext || m_prefetchPending)
        return;
    const bool conversations = !cache.conversations, issues = !cache.issues, pulls = !cache.pulls;
    std::shared_ptr<Persistence> container = m_modelContext->container();
    if (!container || !(conversations || issues || pulls))
        return;
    // The long lists are read by a worker, through a context of its own, so
    // that neither opening nor a key waits for them; what it cannot read is
    // read here when a key needs it.
    m_prefetchPending = true;
    m_changesSincePrefetch.clear();
    // Each kind through a connection of its own, side by side, the
    // conversations (the most) in parts, each part a range of row ids: a key
    // waits for the longest read, not for all of them. Every read opens its
    // own connection, so that no read waits for another's connection to
    // open (on a store just opened, a connection reads the schema first).
    // The ranges are two look-ups of the main context, which has it open.
    struct Parts {
        std::vector<PaletteQueries::ConversationRange> ranges;
        std::vector<PaletteQueries::ConversationCandidates> read;
    };
    auto found = std::make_shared<Candidates>();
    auto parts = std::make_shared<Parts>();
    bool allParts = false;
    if (conversations)
        try {
            parts->ranges = PaletteQueries::conversationRanges(*m_modelContext, conversationParts());
            parts->read.resize(parts->ranges.size());
            allParts = true;
        } catch (const std::exception&) {
            // Not read: the main thread reads them when a key needs them.
        }
    const auto read = [container](auto fill) {
        return [container, fill] {
            try {
                Persistence::Reader reader = container->reader();
                fill(reader.context());
                return true;
            } catch (const std::exception&) {
                // Not read: the main thread reads it when a key needs it.
                return false;
            }
        };
    };
    std::vector<std::function<bool()>> reads;
    // The pull requests first: theirs is the longest read.
    if (pulls)
        reads.push_back(read([found](ModelContext& c) { found->readPulls(c); }));
    const size_t firstPart = reads.size();
    for (size_t part = 0; part < parts->ranges.size(); ++part)
        reads.push_back(read([parts, part](ModelContext& c) {
            parts->read[part] = PaletteQueries::conversationCandidates(c, parts->ranges[part]);
        }));
    const size_t endOfParts = reads.size();
    if (issues)
        reads.push_back(read([found](ModelContext& c) { found->readIssues(c); }));
    if (reads.empty()) {
        m_prefetchPending = false;
        return;
    }
    // One worker starts the others (starting a thread is not for the main
    // thread to wait on), reads the last itself, merges the parts once all
    // are read, and is done when every read is.
    m_prefetch = QtConcurrent::run(&workers(), [found, parts, allParts, firstPart, endOfParts,
                                                reads = std::move(reads)]() mutable {
        std::vector<QFuture<bool>> running;
        for (size_t i = 0; i + 1 < reads.size(); ++i)
            running.push_back(QtConcurrent::run(&workers(), reads[i]));
        running.push_back(QtFuture::makeReadyFuture(reads.back()()));
        for (size_t i = firstPart; i < endOfParts; ++i)
            allParts = running[i].result() && allParts;
        if (allParts)
            found->keepConversations(PaletteQueries::mergedConversationCandidates(std::move(parts->read)));
        for (QFuture<bool>& other : running)
            other.waitForFinished();
        return found;
    });
    m_prefetchWatcher.setFuture(m_prefetch);
}

void CommandPaletteModel::keepPrefetched() {
    if (!m_prefetchPending)
        return;
    m_prefetchPending = false;
    const std::shared_ptr<Candidates> found = m_prefetch.result();
    Candidates& cache = *m_candidates;
    // What was saved meanwhile is brought in as each save's change would be;
    // a kind it dropped is not taken.
    if (found->conversations && !cache.conversations && m_modelContext && !m_deletedSincePrefetch) {
        try {
            for (const StoreChanges& changes : m_changesSincePrefetch)
                PaletteQueries::applyToConversationCandidates(*m_modelContext, found->conversations->list,
                                                              changes);
            found->conversations->prepare(&PaletteQueries::ConversationCandidates::Row::title);
            cache.conversations = std::move(found->conversations);
        } catch (const std::exception&) {
            cache.conversations.reset();
        }
    }
    const auto keep = [this](auto& held, auto& read, const EntityInfo& family) {
        if (read && !held && !m_deletedSincePrefetch && !m_changedSincePrefetch.contains(&family))
            held = std::move(read);
    };
    keep(cache.issues, found->issues, LinearIssue::entityInfo());
    keep(cache.pulls, found->pulls, GithubPullRequest::entityInfo());
    m_changesSincePrefetch.clear();
    m_changedSincePrefetch.clear();
    m_deletedSincePrefetch = false;
    // Dropped while the worker read: read again.
    prefetch();
}

void CommandPaletteModel::dropPrefetched() {
    m_prefetchWatcher.setFuture(QFuture<std::shared_ptr<Candidates>>());
    m_prefetch.waitForFinished();
    m_prefetch = {};
    m_prefetchPending = false;
    m_changesSincePrefetch.clear();
    m_changedSincePrefetch.clear();
    m_deletedSincePrefetch = false;
}

bool CommandPaletteModel::takePrefetched() {
    if (!m_prefetchPending)
        return false;
    m_prefetch.waitForFinished();
    keepPrefetched();
    return true;
}

void CommandPaletteModel::storeDidChange(const StoreChanges& changes) {
    Candidates& cache = *m_candidates;
    if (m_prefetchPending) {
        m_changesSincePrefetch.push_back(changes);
        m_deletedSincePrefetch = m_deletedSincePrefetch || !changes.deleted.isEmpty();
    }
    // What a delete takes with it (a project's conversations, an account's
    // pull requests) is not listed: every kind is read again.
    if (!changes.deleted.isEmpty()) {
        cache.clear();
        prefetch();
        return;
    }
    const auto isKindOf = [](const PersistentIdentifier& id, const EntityInfo& family) {
        const EntityInfo* entity = Schema::entity(id.entity);
        return entity && &entity->root() == &family.root();
    };
    for (const QList<PersistentIdentifier>* ids : {&changes.inserted, &changes.updated})
        for (const PersistentIdentifier& id : *ids) {
            // A conversation's row shows its project's name and, untitled, its first prompt.
            if (isKindOf(id, ::Conversation::entityInfo()) || isKindOf(id, ::Project::entityInfo()) ||
                id.entity == UserMessage::entityInfo().name)
                cache.latestConversations.reset();
            if (isKindOf(id, ::Project::entityInfo()))
                cache.projects.reset();
            if (isKindOf(id, PinnedItem::entityInfo()))
                cache.pinned.reset();
            if (isKindOf(id, ::Integration::entityInfo()))
                cache.integrations.reset();
            if (isKindOf(id, LinearIssue::entityInfo())) {
                cache.issues.reset();
                m_changedSincePrefetch.insert(&LinearIssue::entityInfo());
            }
            if (isKindOf(id, GithubPullRequest::entityInfo())) {
                cache.pulls.reset();
                m_changedSincePrefetch.insert(&GithubPullRequest::entityInfo());
            }
        }
    // The conversations are many and saved often (every step of a run): only
    // those a save touched are read again.
    if (cache.conversations && m_modelContext)
        try {
            if (PaletteQueries::applyToConversationCandidates(*m_modelContext, cache.conversations->list,
                                                              changes))
                cache.conversations->prepare(&PaletteQueries::ConversationCandidates::Row::title);
        } catch (const std::exception&) {
            cache.conversations.reset();
        }
    prefetch();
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
    if (!m_keepsCandidates)
        m_candidates->clear();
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

QList<CommandPaletteItem> CommandPaletteModel::matchingCommands() {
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

template <typename Slot, typename Read> bool CommandPaletteModel::longListCandidates(Slot& slot, Read read) {
    if (!m_keepsCandidates)
        slot.reset();
    if (!slot)
        takePrefetched();
    if (slot)
        return true;
    try {
        read(*m_candidates, *m_modelContext);
    } catch (const std::exception&) {
        // A store that cannot be read lists nothing.
        return false;
    }
    return true;
}

bool CommandPaletteModel::conversationCandidates() {
    return longListCandidates(m_candidates->conversations, [](Candidates& cache, ModelContext& context) {
        cache.readConversations(context);
        cache.latestConversations.reset();
    });
}

QList<CommandPaletteItem> CommandPaletteModel::matchingConversations() {
    Z_TRACE();
    WindowState* state = m_windowState;
    ModelContext* context = m_modelContext;
    if (!state || !context)
        return {};
    Candidates& cache = *m_candidates;
    QList<CommandPaletteItem> items;
    if (m_query.isEmpty()) {
        // The five last prompted: the head of the whole list when it is read,
        // else those five alone.
        if (!m_keepsCandidates)
            cache.latestConversations.reset();
        if (cache.conversations && m_keepsCandidates) {
            const PaletteQueries::ConversationCandidates& all = cache.conversations->list;
            const QString store = context->storeIdentity();
            for (const PaletteQueries::ConversationCandidates::Row& row : all.rows) {
                if (items.size() == maxRecentConversations)
                    break;
                items.append(conversationRow(all.id(row, store), all.text.text(row.title),
                                             all.projectNames[size_t(row.project)], state));
            }
            return items;
        }
        if (!cache.latestConversations)
            try {
                cache.latestConversations = ConversationQueries::latest(*context, maxRecentConversations);
            } catch (const std::exception&) {
                return {};
            }
        for (const ConversationSummary& summary : *cache.latestConversations)
            items.append(conversationRow(summary.id, summary.displayTitle, summary.projectName, state));
        return items;
    }
    if (!conversationCandidates())
        return {};
    const PaletteQueries::ConversationCandidates& all = cache.conversations->list;
    const auto score = [&](size_t i) {
        return cache.conversations->score(m_query, all.rows[i],
                                          &PaletteQueries::ConversationCandidates::Row::title);
    };
    const auto newer = [&](size_t a, size_t b) {
        return all.rows[a].lastPromptAt > all.rows[b].lastPromptAt;
    };
    const QString store = context->storeIdentity();
    for (const size_t i : best(all.rows.size(), maxListed, score, newer)) {
        const PaletteQueries::ConversationCandidates::Row& row = all.rows[i];
        items.append(conversationRow(all.id(row, store), all.text.text(row.title),
                                     all.projectNames[size_t(row.project)], state));
    }
    return items;
}

bool CommandPaletteModel::projectCandidates() {
    Candidates& cache = *m_candidates;
    if (!m_keepsCandidates)
        cache.projects.reset();
    if (cache.projects)
        return true;
    try {
        // Plain rows: the empty query shows a few, a query scores them all.
        const std::vector<PaletteQueries::ProjectRow> projects = PaletteQueries::projectRows(*m_modelContext);
        std::vector<Candidates::Project> list;
        list.reserve(projects.size());
        const QString home = QDir::homePath();
        for (const PaletteQueries::ProjectRow& project : projects)
            list.push_back({project.id, Project::identityText(project.path), project.name,
                            folderText(project.path, home), PaletteRanking::Candidate(project.name),
                            PaletteRanking::Candidate(QStringLiteral("New Conversation ") + project.name)});
        cache.projects = std::move(list);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

QList<CommandPaletteItem> CommandPaletteModel::matchingProjects() {
    Z_TRACE();
    WindowState* state = m_windowState;
    if (!state || !m_modelContext || !projectCandidates())
        return {};
    const std::vector<Candidates::Project>& candidates = *m_candidates->projects;
    std::vector<size_t> shown;
    if (m_query.isEmpty()) {
        for (size_t i = 0; i < candidates.size() && qsizetype(i) < maxListed; ++i)
            shown.push_back(i);
    } else {
        // The better of the name's score and the command's (projectMatchScore).
        const auto score = [&](size_t i) {
            const std::optional<int> byName = PaletteRanking::matchScore(m_query, candidates[i].byName);
            const std::optional<int> byCommand = PaletteRanking::matchScore(m_query, candidates[i].byCommand);
            if (byName && byCommand)
                return std::optional(std::min(*byName, *byCommand));
            return byName ? byName : byCommand;
        };
        shown = best(candidates.size(), maxListed, score, noTieBreak);
    }
    QList<CommandPaletteItem> items;
    for (const size_t i : shown) {
        const Candidates::Project& project = candidates[i];
        items.append(projectRow(project.id, project.identity, project.name, project.folder, state));
    }
    return items;
}

CommandPaletteItem CommandPaletteModel::conversationItem(Conversation& conversation,
                                                         WindowState* windowState) const {
    Project* project = conversation.project();
    return conversationRow(conversation.id(), conversation.displayTitle(),
                           project ? std::optional(project->name()) : std::nullopt, windowState);
}

CommandPaletteItem CommandPaletteModel::conversationRow(const PersistentIdentifier& id, const QString& title,
                                                        const std::optional<QString>& projectName,
                                                        WindowState* windowState) const {
    Z_TRACE();
    const QPointer<WindowState> window(windowState);
    const QPointer<ModelContext> context(m_modelContext);
    return {PaletteItemIDs::conversation(id),
            title,
            projectName,
            CommandPaletteItemImage::system(conversationSymbol),
            std::nullopt,
            [window, context, id] {
                if (window && resolve<Conversation>(context, id))
                    window->switchToExistingConversation(id);
            }};
}

CommandPaletteItem CommandPaletteModel::projectItem(Project& project, WindowState* windowState) const {
    return projectRow(project.id(), project.identityText(), project.name(),
                      folderText(project.path(), QDir::homePath()), windowState);
}

CommandPaletteItem CommandPaletteModel::projectRow(const PersistentIdentifier& id, const QString& identity,
                                                   const QString& name, const QString& folder,
                                                   WindowState* windowState) const {
    Z_TRACE();
    const QPointer<WindowState> window(windowState);
    const QPointer<ModelContext> context(m_modelContext);
    return {PaletteItemIDs::project(identity),
            name,
            QStringLiteral("New Conversation · ") + folder,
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

bool CommandPaletteModel::pinnedCandidates() {
    Candidates& cache = *m_candidates;
    if (!m_keepsCandidates)
        cache.pinned.reset();
    if (cache.pinned)
        return true;
    try {
        std::vector<Candidates::Pinned> list;
        for (const PinnedItem* pinned : PaletteQueries::pinnedItems(*m_modelContext)) {
            const QString title = pinned->displayTitle();
            list.push_back({pinned->id(), title, pinned->systemImage(), PaletteRanking::Candidate(title)});
        }
        cache.pinned = std::move(list);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

QList<CommandPaletteItem> CommandPaletteModel::matchingPinnedItems() {
    Z_TRACE();
    WindowState* state = m_windowState;
    if (!state || !m_modelContext || !pinnedCandidates())
        return {};
    const QPointer<WindowState> window(state);
    QList<CommandPaletteItem> items;
    for (const Candidates::Pinned& pinned : *m_candidates->pinned) {
        // The score only filters: a pinned view keeps its sidebar place.
        if (!m_query.isEmpty() && !PaletteRanking::matchScore(m_query, pinned.text))
            continue;
        const PersistentIdentifier id = pinned.id;
        items.append({PaletteItemIDs::pinned(id), pinned.title, QStringLiteral("Pinned"),
                      CommandPaletteItemImage::system(pinned.image), std::nullopt, [window, id] {
                          if (window)
                              window->openPinnedItem(id);
                      }});
    }
    return items;
}

bool CommandPaletteModel::integrationCandidates() {
    Candidates& cache = *m_candidates;
    if (!m_keepsCandidates)
        cache.integrations.reset();
    if (cache.integrations)
        return true;
    try {
        std::vector<Candidates::Integration> list;
        for (Integration* integration : PaletteQueries::enabledIntegrations(*m_modelContext)) {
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
            list.push_back({integration->id(), integration->uid(), name, kindWord, image,
                            PaletteRanking::Candidate(kindWord + QLatin1Char(' ') + name)});
        }
        cache.integrations = std::move(list);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

QList<CommandPaletteItem> CommandPaletteModel::matchingIntegrations() {
    Z_TRACE();
    WindowState* state = m_windowState;
    if (!state || !m_modelContext || !integrationCandidates())
        return {};
    const QPointer<WindowState> window(state);
    QList<CommandPaletteItem> items;
    for (const Candidates::Integration& integration : *m_candidates->integrations) {
        if (!m_query.isEmpty() && !PaletteRanking::matchScore(m_query, integration.text))
            continue;
        const PersistentIdentifier id = integration.id;
        items.append({PaletteItemIDs::integration(integration.uid), integration.name, integration.kindWord,
                      CommandPaletteItemImage::asset(integration.image), std::nullopt, [window, id] {
                          if (window)
                              window->openIntegrationContent(id);
                      }});
    }
    return items;
}

bool CommandPaletteModel::issueCandidates() {
    return longListCandidates(m_candidates->issues,
                              [](Candidates& cache, ModelContext& context) { cache.readIssues(context); });
}

QList<CommandPaletteItem> CommandPaletteModel::matchingLinearIssues() {
    Z_TRACE();
    WindowState* state = m_windowState;
    // Searched only once something is typed.
    if (!state || !m_modelContext || m_query.isEmpty() || !issueCandidates())
        return {};
    const Scored<PaletteQueries::LinearIssueCandidates>& issues = *m_candidates->issues;
    const auto score = [&](size_t i) {
        return issues.score(m_query, issues.list.rows[i], &PaletteQueries::LinearIssueCandidates::Row::text);
    };
    const auto newer = [&](size_t a, size_t b) {
        return issues.list.rows[a].updatedAt > issues.list.rows[b].updatedAt;
    };
    const QString store = m_modelContext->storeIdentity();
    QList<CommandPaletteItem> items;
    for (const size_t i : best(issues.list.rows.size(), maxListed, score, newer))
        items.append(issueRow(issues.list.row(issues.list.rows[i], store), state));
    return items;
}

bool CommandPaletteModel::pullCandidates() {
    return longListCandidates(m_candidates->pulls,
                              [](Candidates& cache, ModelContext& context) { cache.readPulls(context); });
}

QList<CommandPaletteItem> CommandPaletteModel::matchingGithubPulls() {
    Z_TRACE();
    WindowState* state = m_windowState;
    if (!state || !m_modelContext || m_query.isEmpty() || !pullCandidates())
        return {};
    const Scored<PaletteQueries::GithubPullCandidates>& pulls = *m_candidates->pulls;
    const auto score = [&](size_t i) {
        return pulls.score(m_query, pulls.list.rows[i], &PaletteQueries::GithubPullCandidates::Row::text);
    };
    const QString store = m_modelContext->storeIdentity();
    QList<CommandPaletteItem> items;
    for (const size_t i : best(pulls.list.rows.size(), maxListed, score, noTieBreak))
        items.append(pullRow(pulls.list.row(pulls.list.rows[i], store), state));
    return items;
}

CommandPaletteItem CommandPaletteModel::linearIssueItem(LinearIssue& issue, WindowState* windowState) const {
    return issueRow({issue.id(), issue.issueID(), issue.identifier(), issue.title(), issue.updatedAt()},
                    windowState);
}

CommandPaletteItem CommandPaletteModel::issueRow(const PaletteQueries::LinearIssueRow& issue,
                                                 WindowState* windowState) const {
    Z_TRACE();
    const QPointer<WindowState> window(windowState);
    const PersistentIdentifier id = issue.id;
    return {PaletteItemIDs::linearIssue(issue.issueID),
            issue.title,
            issue.identifier,
            CommandPaletteItemImage::asset(QStringLiteral("linear")),
            std::nullopt,
            [window, id] {
                if (window)
                    window->openIntegrationDetail(id);
            }};
}

CommandPaletteItem CommandPaletteModel::githubPullItem(GithubPullRequest& pull,
                                                       WindowState* windowState) const {
    return pullRow({pull.id(), pull.repositoryName(), pull.number(), pull.title()}, windowState);
}

CommandPaletteItem CommandPaletteModel::pullRow(const PaletteQueries::GithubPullRow& pull,
                                                WindowState* windowState) const {
    Z_TRACE();
    const QPointer<WindowState> window(windowState);
    const PersistentIdentifier id = pull.id;
    return {PaletteItemIDs::githubPull(pull.repositoryName, pull.number),
            pull.title,
            pullReference(pull.repositoryName, pull.number),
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
