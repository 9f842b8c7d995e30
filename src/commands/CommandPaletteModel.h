#pragma once

// The command palette of one window: the typed query, the result sections
// built from it and the selected row.
//
// The palette view creates one, calls configure() when the panel shows,
// writes `query` on every edit, moves the selection with moveSelection() and
// runs selectedItem(). Every change of the query rebuilds the sections
// synchronously from all sources, over the window's main store context;
// nothing else (no store change, no timer) does. Each source returns its
// rows filtered, ordered and capped, and nothing without a window state;
// the store-backed ones also nothing without a store context or when a
// fetch fails. Main thread only; nothing here throws.
//
// A keystroke stays within a frame over thousands of conversations, issues
// and pull requests: the store-backed sources score the candidates the
// palette keeps for its session (PaletteCandidates), and only the rows
// shown are built (PaletteCommandRows, PaletteConversationRows,
// PaletteIntegrationRows, PaletteRecentRows).
//
// Rows hold the window state and the store context weakly and a stored
// object by its persistent identifier, resolved when the row runs: a row
// whose object went away after the rebuild does nothing.

#include "commands/CommandPaletteItem.h"
#include "commands/CommandPaletteSection.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Conversation;
class GithubPullRequest;
class LinearIssue;
class ModelContext;
class PaletteCandidates;
class Project;
class QUrl;
class WindowState;

class CommandPaletteModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QList<CommandPaletteSection> sections READ sections NOTIFY sectionsChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectedIndexChanged)

public:
    explicit CommandPaletteModel(QObject* parent = nullptr);
    ~CommandPaletteModel() override;

    // Replaces the window, its store context and what opens the settings
    // window, then rebuilds.
    void configure(WindowState* windowState, ModelContext* modelContext, std::function<void()> openSettings);
    // Whether candidates are kept between rebuilds (the default). Off, every
    // source reads the store again each time, on the main thread.
    void setKeepsCandidates(bool keeps);

    const QString& query() const { return m_query; }
    // A different text rebuilds at once; the same text changes nothing.
    void setQuery(const QString& query);
    const QList<CommandPaletteSection>& sections() const { return m_sections; }
    // Index into flatItems(); nothing clamps it.
    int selectedIndex() const { return m_selectedIndex; }
    void setSelectedIndex(int index);

    // Every section's rows, in section order.
    QList<CommandPaletteItem> flatItems() const;
    // None when the index is outside flatItems().
    std::optional<CommandPaletteItem> selectedItem() const;

    // Rebuilds the sections from every source and selects the first row.
    void rebuildResults();
    // Moves the selection by `step` rows, wrapping around both ends.
    void moveSelection(int step);
    // Puts the row's id at the head of the Recent list that every window
    // shares (at most five, no repeats). Without a window or its
    // configuration store nothing is recorded.
    void recordExecution(const CommandPaletteItem& item);

    // The sources, each read by the rebuild in this order.
    QList<CommandPaletteItem> matchingCommands();
    QList<CommandPaletteItem> matchingConversations();
    QList<CommandPaletteItem> matchingProjects();
    QList<CommandPaletteItem> matchingPinnedItems();
    QList<CommandPaletteItem> matchingIntegrations();
    QList<CommandPaletteItem> matchingLinearIssues();
    QList<CommandPaletteItem> matchingGithubPulls();

    // The rows of one conversation and one project, as their sources build them.
    CommandPaletteItem conversationItem(Conversation& conversation, WindowState* windowState) const;
    CommandPaletteItem projectItem(Project& project, WindowState* windowState) const;
    CommandPaletteItem linearIssueItem(LinearIssue& issue, WindowState* windowState) const;
    CommandPaletteItem githubPullItem(GithubPullRequest& pull, WindowState* windowState) const;

    // The rows the user ran last, most recent first (at most five): each
    // stored id taken from `pool` (the rows of this rebuild), else looked up
    // in the store; ids of what is gone are skipped, and stay stored.
    QList<CommandPaletteItem> recentItems(const QList<CommandPaletteItem>& pool) const;
    // The row of a conversation, project, issue or pull request id, looked
    // up in the store; none for other ids or what is gone.
    std::optional<CommandPaletteItem> recentItemOutsidePools(const QString& id) const;

    // A project folder as the project row shows it: the path decoded, the
    // home folder as "~" when the path lies in it.
    static QString folderText(const QUrl& path, const QString& home);

Q_SIGNALS:
    void queryChanged();
    void sectionsChanged();
    void selectedIndexChanged();

private:
    QString m_query;
    QList<CommandPaletteSection> m_sections;
    int m_selectedIndex = 0;
    QPointer<WindowState> m_windowState;
    QPointer<ModelContext> m_modelContext;
    std::function<void()> m_openSettings = [] {};
    std::unique_ptr<PaletteCandidates> m_candidates;
};
