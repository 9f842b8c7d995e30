#pragma once

// A list of conversations in the content column: it reads its conversations
// once and keeps them in step with each save (LiveConversationList), and
// makes its rows from them, without loading stored objects. Its
// selection is the window's detail, both ways (a change made elsewhere moves
// or clears the list's selection without writing back). A row's context
// menu renames it in place ("Title"; Return and focus loss commit once,
// Escape cancels) or archives it, the window then moving to the row's
// neighbour when the row was the one shown. A context click opens the menu
// only: it neither selects the row nor navigates. Header and loading rows
// can never be selected. Relative dates are drawn anew when the shared
// clock passes the earliest StaleAtRole.

#include "model/LiveConversationList.h"
#include "shell/views/LiveQueryListModel.h"
#include "support/PersistentIdentifier.h"

#include <QListView>

#include <functional>

#include <memory>
#include <optional>

class AgentRunnerStore;
class QMenu;
class Persistence;
class WindowState;
struct StoreChanges;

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

    // The rows shown for the conversations held; conversationRow() makes one.
    using MakeRows = std::function<QList<LiveQueryListModel::Row>(const LiveConversationList& conversations)>;

    // Reads `conversations` from the window's main context and follows its saves.
    ConversationListView(std::shared_ptr<Persistence> container, AgentRunnerStore& runs, WindowState& window,
                         LiveConversationList conversations, MakeRows makeRows, QWidget* parent = nullptr);

    LiveQueryListModel& rows() const { return *m_model; }
    const LiveConversationList& conversations() const { return m_conversations; }
    // Reads the next page of conversations after the last row and shows it.
    void loadMore();
    // The conversation to select when `conversation` is archived, over the rows loaded now.
    std::optional<PersistentIdentifier> neighbour(const PersistentIdentifier& conversation) const;
    // Starts the in-place rename of the conversation's row.
    void startRename(const PersistentIdentifier& conversation);
    // Opens the context menu of a row at `position` (viewport coordinates); for tests, the
    // menu is given to `inspect` instead of being shown when it is set.
    std::function<void(QMenu&)> inspectMenu;

    // One conversation row; `identifierPrefix` is "content.conversation." or "content.latestConversation.".
    static LiveQueryListModel::Row conversationRow(const ConversationSummary& conversation, bool sending,
                                                   bool showsProjectName, const QDateTime& now,
                                                   const QString& identifierPrefix);

Q_SIGNALS:
    // A rename was committed and handed to the store.
    void renameStarted(const PersistentIdentifier& conversation, const QString& title);

protected:
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void showWindowSelection();
    void rename(const PersistentIdentifier& conversation, const QString& title);
    void storeDidChange(const StoreChanges& changes);
    // Runs a read of the conversations; a failure is logged, and they are
    // read whole again at the next save.
    template <typename Read> void read(Read&& read);

    std::shared_ptr<Persistence> m_container;
    LiveConversationList m_conversations;
    bool m_stale = false;
    // The rows held were read for the model's next pass (a save's change, a page).
    bool m_rowsRead = false;
    AgentRunnerStore& m_runs;
    WindowState& m_window;
    LiveQueryListModel* m_model = nullptr;
    bool m_showingWindowSelection = false;
};
