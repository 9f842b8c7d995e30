#include "conversation/views/ConversationPages.h"

#include "app/WindowState.h"
#include "app/Zorvan.h"
#include "app/views/Pages.h"
#include "conversation/views/ConversationView.h"
#include "conversation/views/InputBar.h"
#include "git/views/GitChangesToolbarItem.h"
#include "model/Conversation.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "runners/AgentRunnerStore.h"

#include <memory>

namespace {

QWidget* gitChangesItem(Zorvan& app, WindowState& window, Project* project) {
    if (!project)
        return nullptr;
    return new GitChangesToolbarItem(project->path(), &app.gitStore(), &window, &app.configStore());
}

} // namespace

void ConversationPages::install(Zorvan& app) {
    Pages::setDetailPage(DetailViewType::Kind::conversation, [&app](const DetailViewType& detail, WindowState& window) {
        const auto& container = app.persistence().container;
        if (!container)
            return static_cast<QWidget*>(nullptr);
        ModelContext& context = container->mainContext();
        auto* page = new ConversationView(context, detail.id(), &window);
        AgentRunnerStore& runs = app.runnerStore();
        page->setInputBar(new InputBar({container, &runs, &window}, InputBarState::forConversation(detail.id())));
        if (auto* conversation = context.object<Conversation>(detail.id()))
            page->setGitChangesItem(gitChangesItem(app, window, conversation->project()));
        auto previous = std::make_shared<QSet<PersistentIdentifier>>(runs.activeConversations());
        QObject::connect(&runs, &AgentRunnerStore::activeConversationsChanged, page, [page, previous, &runs] {
            const QSet<PersistentIdentifier> now = runs.activeConversations();
            page->activeConversationsChanged(*previous, now);
            *previous = now;
        });
        return static_cast<QWidget*>(page);
    });
    Pages::setDetailPage(DetailViewType::Kind::newConversation, [&app](const DetailViewType& detail,
                                                                        WindowState& window) {
        const auto& container = app.persistence().container;
        if (!container)
            return static_cast<QWidget*>(nullptr);
        ModelContext& context = container->mainContext();
        auto* page = new ConversationNewView(context, detail.id());
        page->setInputBar(
            new InputBar({container, &app.runnerStore(), &window}, InputBarState::forProject(detail.id())));
        page->setGitChangesItem(gitChangesItem(app, window, context.object<Project>(detail.id())));
        return static_cast<QWidget*>(page);
    });
}
