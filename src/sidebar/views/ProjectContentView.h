#pragma once

// The content column of a project: its conversations that are not
// archived, newest first, under a bar with the project's name and a "New
// Conversation" button that opens the project's new-conversation page.

#include "support/PersistentIdentifier.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <memory>

class AgentRunnerStore;
class ConversationListView;
class Persistence;
class WindowState;

class ProjectContentView : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // `clock` gives "now" for the relative creation dates (default: the shared RelativeDateClock).
    ProjectContentView(std::shared_ptr<Persistence> container, AgentRunnerStore& runs, WindowState& window,
                       const PersistentIdentifier& project, Clock clock = {}, QWidget* parent = nullptr);

    ConversationListView& list() const { return *m_list; }

private:
    ConversationListView* m_list = nullptr;
};
