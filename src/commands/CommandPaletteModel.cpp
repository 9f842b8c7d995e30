/*
 * Turns the palette's query text into titled sections of rows and keeps one selected position
 * across them. A new query or a call to configure leads to rebuildResults, which gathers the
 * matches of each source, puts recent rows first when the query is empty, replaces the sections
 * and selects the first row. The matching itself is delegated to the Palette helpers, which get
 * the window state and, for everything but commands, the shared candidates. Selection is a flat
 * index, so its meaning depends on the order in which the sections were built.
 */
#include "commands/CommandPaletteModel.h"

#include "commands/PaletteCandidates.h"
#include "commands/PaletteCommandRows.h"
#include "commands/PaletteConversationRows.h"
#include "commands/PaletteIntegrationRows.h"
#include "commands/PaletteRecentRows.h"
#include "shell/WindowState.h"
#include "support/Log.h"

#include <QSet>
#include <QUrl>

// The candidates exist from construction on, so setKeepsCandidates can dereference them even
// before configure is called.
CommandPaletteModel::CommandPaletteModel(QObject* parent)
    : QObject(parent), m_candidates(std::make_unique<PaletteCandidates>()) {}

// The candidates' worker ends before the palette does.
CommandPaletteModel::~CommandPaletteModel() = default;

void CommandPaletteModel::configure(WindowState* windowState, ModelContext* modelContext,
                                    std::function<void()> openSettings) {
    Z_TRACE();
    m_windowState = windowState;
    m_modelContext = modelContext;
    // An empty function becomes one that does nothing, since calling an empty std::function
    // throws.
    m_openSettings = openSettings ? std::move(openSettings) : [] {};
    // The worker reads while the first results are built and drawn.
    m_candidates->configure(windowState, modelContext);
    // Called directly, because setQuery returns early when the text is the same and would leave
    // rows built from the former window state.
    rebuildResults();
}

void CommandPaletteModel::setKeepsCandidates(bool keeps) {
    m_candidates->setKeeps(keeps);
}

void CommandPaletteModel::setQuery(const QString& query) {
    if (query == m_query)
        return;
    // Stored before the signal, so a listener reads the new text; the sections still belong to the
    // old query until rebuildResults has run.
    m_query = query;
    Q_EMIT queryChanged();
    rebuildResults();
}

// Takes the index unchecked: selectedItem copes with one out of range, and moveSelection wraps
// before it calls here.
void CommandPaletteModel::setSelectedIndex(int index) {
    if (index == m_selectedIndex)
        return;
    m_selectedIndex = index;
    Q_EMIT selectedIndexChanged();
}

// A row's position in this list is the number that the selected index counts by.
QList<CommandPaletteItem> CommandPaletteModel::flatItems() const {
    QList<CommandPaletteItem> items;
    for (const CommandPaletteSection& section : m_sections)
        items.append(section.items);
    return items;
}

// Walks the sections, taking each one's size off the index until it falls inside one. With
// sections of 3 and 4 rows, index 4 becomes 1 in the second section, its second row. A negative
// index, or one past the last row, gives none.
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
    // Comes before the matching calls, which are handed these same candidates.
    m_candidates->dropUnlessKept();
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
        // Issues and pull requests are not in this pool, though their sections below are still
        // filtered by the recent ids.
        const QList<CommandPaletteItem> recent =
            recentItems(commands + conversations + projects + pinned + integrations);
        if (!recent.isEmpty()) {
            built.append({QStringLiteral("recent"), QStringLiteral("Recent"), recent});
            for (const CommandPaletteItem& item : recent)
                recentIDs.insert(item.id);
        }
    }
    // A row already under Recent is left out of its own section: with "a" recent and commands "a"
    // and "b", Commands shows only "b". Under a non-empty query the set is empty and nothing is
    // filtered. A section left without rows is not added, so each section shown has at least one.
    const auto append = [&](const char* id, const char* title, const QList<CommandPaletteItem>& rows) {
        CommandPaletteSection section{QLatin1String(id), QLatin1String(title), {}};
        for (const CommandPaletteItem& row : rows)
            if (!recentIDs.contains(row.id))
                section.items.append(row);
        if (!section.items.isEmpty())
            built.append(std::move(section));
    };
    // The order of these calls is the order of the sections, and so of the flat index.
    append("commands", "Commands", commands);
    append("conversations", "Conversations", conversations);
    append("projects", "Projects", projects);
    append("pinned", "Pinned", pinned);
    append("integrations", "Integrations", integrations);
    append("linearIssues", "Linear Issues", linearIssues);
    append("githubPulls", "Pull Requests", githubPulls);

    m_sections = std::move(built);
    Q_EMIT sectionsChanged();
    // Comes after the new sections are in place. Listeners of sectionsChanged still see the former
    // index, which may lie past the new rows; selectedIndexChanged follows only if it was not 0
    // already.
    setSelectedIndex(0);
}

void CommandPaletteModel::moveSelection(int step) {
    Z_TRACE();
    qsizetype n = 0;
    for (const CommandPaletteSection& section : m_sections)
        n += section.items.size();
    if (n == 0)
        return;
    // Wraps at both ends. C++'s remainder keeps the sign of the dividend, so n is added before the
    // second one: with 5 rows, index 0 and step -1 give -1, then 4, the last row; index 4 and step
    // 1 give 0.
    setSelectedIndex(int(((qsizetype(m_selectedIndex) + step) % n + n) % n));
}

// The sections are not rebuilt here, so this call by itself leaves the rows and the selection as
// they are.
void CommandPaletteModel::recordExecution(const CommandPaletteItem& item) {
    Z_TRACE();
    PaletteRecentRows::recordExecution(item, m_windowState);
}

QList<CommandPaletteItem> CommandPaletteModel::matchingCommands() {
    Z_TRACE();
    return PaletteCommandRows::matchingCommands(m_query, m_windowState, m_modelContext, m_openSettings);
}

QList<CommandPaletteItem> CommandPaletteModel::matchingConversations() {
    Z_TRACE();
    return PaletteConversationRows::matchingConversations(m_query, m_windowState, m_modelContext,
                                                          *m_candidates);
}

QList<CommandPaletteItem> CommandPaletteModel::matchingProjects() {
    Z_TRACE();
    return PaletteConversationRows::matchingProjects(m_query, m_windowState, m_modelContext, *m_candidates);
}

QList<CommandPaletteItem> CommandPaletteModel::matchingPinnedItems() {
    Z_TRACE();
    return PaletteIntegrationRows::matchingPinnedItems(m_query, m_windowState, m_modelContext, *m_candidates);
}

QList<CommandPaletteItem> CommandPaletteModel::matchingIntegrations() {
    Z_TRACE();
    return PaletteIntegrationRows::matchingIntegrations(m_query, m_windowState, m_modelContext,
                                                        *m_candidates);
}

QList<CommandPaletteItem> CommandPaletteModel::matchingLinearIssues() {
    Z_TRACE();
    return PaletteIntegrationRows::matchingLinearIssues(m_query, m_windowState, m_modelContext,
                                                        *m_candidates);
}

QList<CommandPaletteItem> CommandPaletteModel::matchingGithubPulls() {
    Z_TRACE();
    return PaletteIntegrationRows::matchingGithubPulls(m_query, m_windowState, m_modelContext, *m_candidates);
}

// The window state is the caller's, not the one given to configure, while the model context is the
// stored one.
CommandPaletteItem CommandPaletteModel::conversationItem(Conversation& conversation,
                                                         WindowState* windowState) const {
    return PaletteConversationRows::conversationItem(conversation, windowState, m_modelContext);
}

CommandPaletteItem CommandPaletteModel::projectItem(Project& project, WindowState* windowState) const {
    return PaletteConversationRows::projectItem(project, windowState, m_modelContext);
}

CommandPaletteItem CommandPaletteModel::linearIssueItem(LinearIssue& issue, WindowState* windowState) const {
    return PaletteIntegrationRows::linearIssueItem(issue, windowState);
}

CommandPaletteItem CommandPaletteModel::githubPullItem(GithubPullRequest& pull,
                                                       WindowState* windowState) const {
    return PaletteIntegrationRows::githubPullItem(pull, windowState);
}

QList<CommandPaletteItem> CommandPaletteModel::recentItems(const QList<CommandPaletteItem>& pool) const {
    Z_TRACE();
    return PaletteRecentRows::recentItems(pool, m_windowState, m_modelContext);
}

std::optional<CommandPaletteItem> CommandPaletteModel::recentItemOutsidePools(const QString& id) const {
    return PaletteRecentRows::recentItemOutsidePools(id, m_windowState, m_modelContext);
}

QString CommandPaletteModel::folderText(const QUrl& path, const QString& home) {
    return PaletteConversationRows::folderText(path, home);
}
