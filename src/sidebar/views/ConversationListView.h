#pragma once

// A list of conversations in the content column, over a live query: its
// selection is the window's detail, both ways (a change made elsewhere moves
// or clears the list's selection without writing back). A row's context
// menu renames it in place ("Title"; Return and focus loss commit once,
// Escape cancels) or archives it, the window then moving to the row's
// neighbour. Header and loading rows can never be selected. Relative dates
// are drawn anew when the shared clock passes the earliest StaleAtRole.

#include "shell/views/LiveQueryListModel.h"
#include "support/PersistentIdentifier.h"

#include <QListView>

#include <functional>

#include <memory>
#include <optional>

class AgentRunnerStore;
class QMenu;
class Conversation;
class Persistence;
class WindowState;

class ConversationListView : public QListView {
    Q_OBJECT
public:
    enum class Kind { conversation, dayHeader, loading };
    enum Role : int {
        KindRole = LiveQueryListModel::FirstCustomRole, // Kind, as int
        ConversationRole,                               // PersistentIdentifier
        SelectionRole,                                  // DetailViewType
        IconRole,                                       // the agent's image name
        SubtitleRole,                                   // project name or relative date
        SendingRole,                                    // bool: a run is in flight
        StaleAtRole,                                    // QDateTime: when the row's texts turn
    };

    // `fetch` builds the rows; conversationRow() makes one.
    ConversationListView(std::shared_ptr<Persistence> container, AgentRunnerStore& runs, WindowState& window,
                         LiveQueryListModel::Fetch fetch, QWidget* parent = nullptr);

    LiveQueryListModel& rows() const { return *m_model; }
    // The conversation to select when `conversation` is archived, over the rows loaded now.
    std::optional<PersistentIdentifier> neighbour(const PersistentIdentifier& conversation) const;
    // Starts the in-place rename of the conversation's row.
    void startRename(const PersistentIdentifier& conversation);
    // Opens the context menu of a row at `position` (viewport coordinates); for tests, the
    // menu is given to `inspect` instead of being shown when it is set.
    std::function<void(QMenu&)> inspectMenu;

    // One conversation row; `identifierPrefix` is "content.conversation." or "content.latestConversation.".
    static LiveQueryListModel::Row conversationRow(Conversation& conversation, bool sending,
                                                   bool showsProjectName, const QDateTime& now,
                                                   const QString& identifierPrefix);

Q_SIGNALS:
    // A rename was committed and handed to the store.
    void renameStarted(const PersistentIdentifier& conversation, const QString& title);

protected:
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void showWindowSelection();
    void rename(const PersistentIdentifier& conversation, const QString& title);

    std::shared_ptr<Persistence> m_container;
    AgentRunnerStore& m_runs;
    WindowState& m_window;
    LiveQueryListModel* m_model = nullptr;
    bool m_showingWindowSelection = false;
};
