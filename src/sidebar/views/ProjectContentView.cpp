/*
 * Builds a project's column: a bar with its name and a button, above a list of its open
 * conversations. The name is read once, at construction, while the list gets its rows from a
 * callback that queries the context anew on each call. Callback and button keep their own copies
 * of the project's identifier but only references to the run store and the window, so those two
 * must outlive this widget.
 */
#include "sidebar/views/ProjectContentView.h"

#include "model/Conversation.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "runners/AgentRunnerStore.h"
#include "shell/DetailViewType.h"
#include "shell/WindowState.h"
#include "shell/views/SymbolIcon.h"
#include "sidebar/views/ConversationListView.h"
#include "support/Log.h"
#include "support/RelativeDateClock.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

ProjectContentView::ProjectContentView(std::shared_ptr<Persistence> container, AgentRunnerStore& runs,
                                       WindowState& window, const PersistentIdentifier& project, Clock clock,
                                       QWidget* parent)
    : QWidget(parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("content.project"));
    // Must come before the list is made: its callback copies `clock`, and calling an empty
    // std::function throws.
    if (!clock)
        clock = [] { return RelativeDateClock::shared().now(); };
    ModelContext& context = container->mainContext();
    QString name;
    // An identifier that finds no project leaves the name empty, just as a failed read does; the
    // column is built either way.
    try {
        if (Project* shown = context.object<Project>(project))
            name = shown->name();
    } catch (const std::exception&) {
        // The list shows what the store can give; the bar stays without a name.
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 6, 8, 6);
    auto* title = new QLabel(name, this);
    title->setObjectName(QStringLiteral("content.projectName"));
    // Without this, QLabel guesses the format, and a project named "<b>x</b>" would show as a bold
    // x.
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* newConversation = new QToolButton(this);
    newConversation->setObjectName(QStringLiteral("content.newConversation"));
    newConversation->setIcon(SymbolIcon::icon(QStringLiteral("square.and.pencil")));
    newConversation->setToolTip(QStringLiteral("New Conversation"));
    newConversation->setAccessibleName(QStringLiteral("New Conversation"));
    newConversation->setAutoRaise(true);
    connect(newConversation, &QToolButton::clicked, this,
            [&window, project] { window.assignDetail(DetailViewType::newConversation(project)); });
    bar->addWidget(title, 1);
    bar->addWidget(newConversation);
    layout->addLayout(bar);

    m_list = new ConversationListView(
        container, runs, window,
        [project, &runs, clock](ModelContext& main) {
            // The rows keep the order openOfProject() gives. One `now` serves the whole pass, so
            // the relative dates in it are measured from the same moment.
            QList<LiveQueryListModel::Row> rows;
            const QDateTime now = clock();
            for (Conversation* conversation : Conversation::openOfProject(main, project))
                rows.append(ConversationListView::conversationRow(
                    *conversation, runs.isActive(conversation->id()), false, now,
                    QStringLiteral("content.conversation.")));
            return rows;
        },
        this);
    m_list->setObjectName(QStringLiteral("content.conversations"));
    layout->addWidget(m_list, 1);
}
