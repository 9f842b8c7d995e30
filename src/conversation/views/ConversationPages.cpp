/*
 * Registers two factories with Pages, which make a detail page from its identifier and window.
 * Each factory fetches the store container, builds the page, gives it an input bar and a git
 * changes item, and returns it as a raw pointer. The conversation page is also connected to the
 * run store, whose start and stop signals are turned into the sets of active conversations before
 * and after the change.
 */
#include "conversation/views/ConversationPages.h"

#include "conversation/views/ConversationNewView.h"
#include "conversation/views/ConversationView.h"
#include "conversation/views/InputBar.h"
#include "git/views/GitChangesToolbarItem.h"
#include "model/Conversation.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "runners/AgentRunnerStore.h"
#include "shell/WindowState.h"
#include "shell/views/Pages.h"

#include <memory>

namespace {

QWidget* gitChangesItem(const ConversationPages::Services& app, WindowState& window, Project* project) {
    // Null leaves the git slot empty, since the slot's fill accepts it.
    if (!project)
        return nullptr;
    return new GitChangesToolbarItem(project->path(), app.git, &window, app.config);
}

} // namespace

// Both factories keep a copy of `app`, so the caller's struct may go, but the stores it points to
// must outlive the pages made from them.
void ConversationPages::install(Services app) {
    Pages::setDetailPage(
        DetailViewType::Kind::conversation, [app](const DetailViewType& detail, WindowState& window) {
            const std::shared_ptr<Persistence> container = app.container();
            // No page can be made before the store has opened. The casts to QWidget* are needed
            // because the lambda's return type is deduced and its returns must agree.
            if (!container)
                return static_cast<QWidget*>(nullptr);
            ModelContext& context = container->mainContext();
            // Held until built: a store read below may fail, and the page then goes.
            auto owned = std::make_unique<ConversationView>(context, detail.id(), &window);
            ConversationView* page = owned.get();
            // Dereferenced here, so `runs` must be set before a conversation page is made.
            AgentRunnerStore& runs = *app.runs;
            const auto target = InputBarState::forConversation(detail.id());
            auto* bar = new InputBar({container, &runs, &window}, target);
            if (app.openSettings)
                bar->setOpenSettings(app.openSettings);
            page->setInputBar(bar);
            if (auto* conversation = context.object<Conversation>(detail.id()))
                page->setGitChangesItem(gitChangesItem(app, window, conversation->project()));
            // With the page as context object the connection ends when the page is destroyed, so
            // the captured pointer is not used after that.
            QObject::connect(&runs, &AgentRunnerStore::conversationsStarted, page,
                             [page, &runs](const QSet<PersistentIdentifier>& started) {
                                 // The signal names only the conversations that started, so the
                                 // earlier set is worked out: with A started and {A, B} active
                                 // now, it was {B}.
                                 const QSet<PersistentIdentifier>& now = runs.activeConversations();
                                 page->activeConversationsChanged(now - started, now);
                             });
            QObject::connect(&runs, &AgentRunnerStore::conversationsStopped, page,
                             [page, &runs](const QSet<PersistentIdentifier>& stopped) {
                                 // The reverse of a start: with A stopped and {B} active now, the
                                 // earlier set was {A, B}.
                                 const QSet<PersistentIdentifier>& now = runs.activeConversations();
                                 page->activeConversationsChanged(now | stopped, now);
                             });
            return static_cast<QWidget*>(owned.release());
        });
    Pages::setDetailPage(
        DetailViewType::Kind::newConversation, [app](const DetailViewType& detail, WindowState& window) {
            const std::shared_ptr<Persistence> container = app.container();
            if (!container)
                return static_cast<QWidget*>(nullptr);
            ModelContext& context = container->mainContext();
            // Held by unique_ptr until the return, so an exception from the reads below deletes
            // the half-built page.
            auto page = std::make_unique<ConversationNewView>(context, detail.id());
            auto* bar = new InputBar({container, app.runs, &window}, InputBarState::forProject(detail.id()));
            if (app.openSettings)
                bar->setOpenSettings(app.openSettings);
            page->setInputBar(bar);
            page->setGitChangesItem(gitChangesItem(app, window, context.object<Project>(detail.id())));
            return static_cast<QWidget*>(page.release());
        });
}
