/*
 * Holds the application's stores in one process-wide Services value and builds the sidebar's
 * widgets and two content pages from it. install() fills the value and registers the page
 * factories; these, makeList() and makeFoot() read it when called, so a store that opens after
 * install() is still found. Each gives a null widget while something it requires is absent, and
 * callers must expect that.
 */
#include "sidebar/views/Sidebar.h"

#include "integrations/UpdaterActivity.h"
#include "model/Persistence.h"
#include "runners/AgentRunnerStore.h"
#include "shell/ConfigStore.h"
#include "shell/views/Pages.h"
#include "sidebar/views/LatestConversationsContentView.h"
#include "sidebar/views/ProjectContentView.h"
#include "sidebar/views/SidebarList.h"
#include "sidebar/views/SidebarUpdaterActivityView.h"
#include "sidebar/views/SidebarWidgetsHost.h"
#include "support/Log.h"

#include <QVBoxLayout>

namespace {
// Built on first use with an empty container function and null pointers, so the make functions
// return null before install().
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
            // The function itself is tested first, as calling an empty std::function throws.
            std::shared_ptr<Persistence> container = app.container ? app.container() : nullptr;
            // The cast keeps both returns of the lambda at QWidget*, which its deduced return type
            // needs.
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

QWidget* Sidebar::makeFoot(WindowState&) {
    const Services& app = installed();
    std::shared_ptr<Persistence> container = app.container ? app.container() : nullptr;
    if (!container)
        return nullptr;
    // Made without a parent, so the caller has to take ownership; both cards are children of the
    // foot and go with it.
    auto* foot = new QWidget;
    foot->setObjectName(QStringLiteral("sidebar.foot"));
    auto* layout = new QVBoxLayout(foot);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new SidebarWidgetsHost(container, foot));
    layout->addWidget(new SidebarUpdaterActivityView(app.activity, foot));
    return foot;
}
