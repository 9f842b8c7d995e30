#include "sidebar/views/Sidebar.h"

#include "model/Persistence.h"
#include "runners/AgentRunnerStore.h"
#include "shell/ConfigStore.h"
#include "shell/views/Pages.h"
#include "sidebar/views/LatestConversationsContentView.h"
#include "sidebar/views/ProjectContentView.h"
#include "sidebar/views/SidebarList.h"
#include "support/Log.h"

namespace {
Sidebar::Services& installed() {
    static Sidebar::Services services;
    return services;
}
} // namespace

void Sidebar::install(Services services) {
    Z_TRACE_FREE();
    installed() = std::move(services);
    Pages::setContentPage(
        ContentViewType::Kind::project, [](const ContentViewType& content, WindowState& window) {
            const Services& app = installed();
            std::shared_ptr<Persistence> container = app.container ? app.container() : nullptr;
            if (!container || !app.runs)
                return static_cast<QWidget*>(nullptr);
            return static_cast<QWidget*>(new ProjectContentView(container, *app.runs, window, content.id()));
        });
    Pages::setContentPage(
        ContentViewType::Kind::latestConversations, [](const ContentViewType&, WindowState& window) {
            const Services& app = installed();
            std::shared_ptr<Persistence> container = app.container ? app.container() : nullptr;
            if (!container || !app.runs)
                return static_cast<QWidget*>(nullptr);
            return static_cast<QWidget*>(new LatestConversationsContentView(container, *app.runs, window));
        });
}

QWidget* Sidebar::makeList(WindowState& window) {
    const Services& app = installed();
    std::shared_ptr<Persistence> container = app.container ? app.container() : nullptr;
    if (!container || !app.runs || !app.config)
        return nullptr;
    return new SidebarList(container, *app.runs, *app.config, window);
}
