#pragma once

// The content column of all conversations: those not archived, the most
// recently prompted first, under a header per day ("Today", "Yesterday", the
// weekday under a week back, then the date), 50 at a time and 50 more each
// time the loading row at the end comes into view.

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <memory>

class AgentRunnerStore;
class ConversationListView;
class Persistence;
class QTimer;
class WindowState;

class LatestConversationsContentView : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    static constexpr int pageSize = 50;

    // `clock` gives "now" for the day headers (default: the shared RelativeDateClock).
    LatestConversationsContentView(std::shared_ptr<Persistence> container, AgentRunnerStore& runs,
                                   WindowState& window, Clock clock = {}, QWidget* parent = nullptr);

    ConversationListView& list() const { return *m_list; }
    int limit() const { return m_limit; }
    // The loading row's action: 50 more.
    void loadMore();
    bool showsLoadingRow() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Loads more when the loading row is in view; turns its spinner while it shows.
    void loadingRowMayShow();

    AgentRunnerStore& m_runs;
    Clock m_clock;
    int m_limit = pageSize;
    bool m_loadQueued = false;
    ConversationListView* m_list = nullptr;
    QTimer* m_spinner = nullptr;
};
