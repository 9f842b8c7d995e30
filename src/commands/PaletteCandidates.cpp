#include "commands/PaletteCandidates.h"

#include "commands/PaletteConversationRows.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/GithubPullRequest.h"
#include "model/Integration.h"
#include "model/LinearIssue.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "model/Schema.h"
#include "shell/WindowState.h"

#include <QDir>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <functional>

namespace {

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

} // namespace

// What is held of each kind. An absent list has not been read yet, or was
// dropped by a change.
struct PaletteCandidates::Held {
    // The empty query's conversations, while the whole list is not read.
    std::optional<std::vector<ConversationSummary>> latestConversations;
    // Every conversation not archived, kept in step with each save.
    std::optional<Conversations> conversations;
    std::optional<std::vector<Project>> projects;
    std::optional<std::vector<Pinned>> pinned;
    std::optional<std::vector<Integration>> integrations;
    std::optional<Issues> issues;
    std::optional<Pulls> pulls;

    void clear() { *this = Held(); }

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

PaletteCandidates::PaletteCandidates(QObject* parent) : QObject(parent), m_held(std::make_unique<Held>()) {
    connect(&m_prefetchWatcher, &QFutureWatcher<std::shared_ptr<Held>>::finished, this,
            &PaletteCandidates::keepPrefetched);
}

PaletteCandidates::~PaletteCandidates() {
    // The worker holds the store's container: it ends before the palette does.
    dropPrefetched();
}

void PaletteCandidates::configure(WindowState* windowState, ModelContext* modelContext) {
    m_windowState = windowState;
    if (modelContext != m_modelContext) {
        disconnect(m_storeWatch);
        dropPrefetched();
        m_held->clear();
        if (modelContext)
            m_storeWatch =
                connect(modelContext, &ModelContext::changed, this, &PaletteCandidates::storeDidChange);
    }
    m_modelContext = modelContext;
    // The worker reads while the first results are built and drawn.
    prefetch();
}

void PaletteCandidates::setKeeps(bool keeps) {
    m_keeps = keeps;
    if (!keeps)
        m_held->clear();
}

void PaletteCandidates::dropUnlessKept() {
    if (!m_keeps)
        m_held->clear();
}

void PaletteCandidates::prefetch() {
    const Held& held = *m_held;
    if (!m_keeps || !m_windowState || !m_modelContext || m_prefetchPending)
        return;
    const bool conversations = !held.conversations, issues = !held.issues, pulls = !held.pulls;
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
    auto found = std::make_shared<Held>();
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

void PaletteCandidates::keepPrefetched() {
    if (!m_prefetchPending)
        return;
    m_prefetchPending = false;
    const std::shared_ptr<Held> found = m_prefetch.result();
    Held& held = *m_held;
    // What was saved meanwhile is brought in as each save's change would be;
    // a kind it dropped is not taken.
    if (found->conversations && !held.conversations && m_modelContext && !m_deletedSincePrefetch) {
        try {
            for (const StoreChanges& changes : m_changesSincePrefetch)
                PaletteQueries::applyToConversationCandidates(*m_modelContext, found->conversations->list,
                                                              changes);
            found->conversations->prepare(&PaletteQueries::ConversationCandidates::Row::title);
            held.conversations = std::move(found->conversations);
        } catch (const std::exception&) {
            held.conversations.reset();
        }
    }
    const auto keep = [this](auto& kept, auto& read, const EntityInfo& family) {
        if (read && !kept && !m_deletedSincePrefetch && !m_changedSincePrefetch.contains(&family))
            kept = std::move(read);
    };
    keep(held.issues, found->issues, LinearIssue::entityInfo());
    keep(held.pulls, found->pulls, GithubPullRequest::entityInfo());
    m_changesSincePrefetch.clear();
    m_changedSincePrefetch.clear();
    m_deletedSincePrefetch = false;
    // Dropped while the worker read: read again.
    prefetch();
}

void PaletteCandidates::dropPrefetched() {
    m_prefetchWatcher.setFuture(QFuture<std::shared_ptr<Held>>());
    m_prefetch.waitForFinished();
    m_prefetch = {};
    m_prefetchPending = false;
    m_changesSincePrefetch.clear();
    m_changedSincePrefetch.clear();
    m_deletedSincePrefetch = false;
}

bool PaletteCandidates::takePrefetched() {
    if (!m_prefetchPending)
        return false;
    m_prefetch.waitForFinished();
    keepPrefetched();
    return true;
}

void PaletteCandidates::storeDidChange(const StoreChanges& changes) {
    Held& held = *m_held;
    if (m_prefetchPending) {
        m_changesSincePrefetch.push_back(changes);
        m_deletedSincePrefetch = m_deletedSincePrefetch || !changes.deleted.isEmpty();
    }
    // What a delete takes with it (a project's conversations, an account's
    // pull requests) is not listed: every kind is read again.
    if (!changes.deleted.isEmpty()) {
        held.clear();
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
                held.latestConversations.reset();
            if (isKindOf(id, ::Project::entityInfo()))
                held.projects.reset();
            if (isKindOf(id, PinnedItem::entityInfo()))
                held.pinned.reset();
            if (isKindOf(id, ::Integration::entityInfo()))
                held.integrations.reset();
            if (isKindOf(id, LinearIssue::entityInfo())) {
                held.issues.reset();
                m_changedSincePrefetch.insert(&LinearIssue::entityInfo());
            }
            if (isKindOf(id, GithubPullRequest::entityInfo())) {
                held.pulls.reset();
                m_changedSincePrefetch.insert(&GithubPullRequest::entityInfo());
            }
        }
    // The conversations are many and saved often (every step of a run): only
    // those a save touched are read again.
    if (held.conversations && m_modelContext)
        try {
            if (PaletteQueries::applyToConversationCandidates(*m_modelContext, held.conversations->list,
                                                              changes))
                held.conversations->prepare(&PaletteQueries::ConversationCandidates::Row::title);
        } catch (const std::exception&) {
            held.conversations.reset();
        }
    prefetch();
}

template <typename Slot, typename Read> bool PaletteCandidates::longList(Slot& slot, Read read) {
    if (!m_keeps)
        slot.reset();
    if (!slot)
        takePrefetched();
    if (slot)
        return true;
    try {
        read(*m_held, *m_modelContext);
    } catch (const std::exception&) {
        // A store that cannot be read lists nothing.
        return false;
    }
    return true;
}

const PaletteCandidates::Conversations* PaletteCandidates::conversations() {
    if (!m_modelContext || !longList(m_held->conversations, [](Held& held, ModelContext& context) {
            held.readConversations(context);
            held.latestConversations.reset();
        }))
        return nullptr;
    return &*m_held->conversations;
}

const PaletteCandidates::Issues* PaletteCandidates::issues() {
    if (!m_modelContext ||
        !longList(m_held->issues, [](Held& held, ModelContext& context) { held.readIssues(context); }))
        return nullptr;
    return &*m_held->issues;
}

const PaletteCandidates::Pulls* PaletteCandidates::pulls() {
    if (!m_modelContext ||
        !longList(m_held->pulls, [](Held& held, ModelContext& context) { held.readPulls(context); }))
        return nullptr;
    return &*m_held->pulls;
}

const PaletteCandidates::Conversations* PaletteCandidates::heldConversations() const {
    return m_keeps && m_held->conversations ? &*m_held->conversations : nullptr;
}

template <typename T, typename Read>
const T* PaletteCandidates::shortList(std::optional<T>& slot, Read read) {
    if (!m_keeps)
        slot.reset();
    if (!slot) {
        if (!m_modelContext)
            return nullptr;
        try {
            slot = read(*m_modelContext);
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    return &*slot;
}

const std::vector<ConversationSummary>* PaletteCandidates::latestConversations(qsizetype count) {
    return shortList(m_held->latestConversations,
                     [count](ModelContext& context) { return ConversationQueries::latest(context, count); });
}

const std::vector<PaletteCandidates::Project>* PaletteCandidates::projects() {
    return shortList(m_held->projects, [](ModelContext& context) {
        // Plain rows: the empty query shows a few, a query scores them all.
        const std::vector<PaletteQueries::ProjectRow> projects = PaletteQueries::projectRows(context);
        std::vector<Project> list;
        list.reserve(projects.size());
        const QString home = QDir::homePath();
        for (const PaletteQueries::ProjectRow& project : projects)
            list.push_back({project.id, ::Project::identityText(project.path), project.name,
                            PaletteConversationRows::folderText(project.path, home),
                            PaletteRanking::Candidate(project.name),
                            PaletteRanking::Candidate(QStringLiteral("New Conversation ") + project.name)});
        return list;
    });
}

const std::vector<PaletteCandidates::Pinned>* PaletteCandidates::pinned() {
    return shortList(m_held->pinned, [](ModelContext& context) {
        std::vector<Pinned> list;
        for (const PinnedItem* pinned : PaletteQueries::pinnedItems(context)) {
            const QString title = pinned->displayTitle();
            list.push_back({pinned->id(), title, pinned->systemImage(), PaletteRanking::Candidate(title)});
        }
        return list;
    });
}

const std::vector<PaletteCandidates::Integration>* PaletteCandidates::integrations() {
    return shortList(m_held->integrations, [](ModelContext& context) {
        std::vector<Integration> list;
        for (::Integration* integration : PaletteQueries::enabledIntegrations(context)) {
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
        return list;
    });
}
