#include "app/views/Features.h"

#include "app/Zorvan.h"
#include "app/views/SidebarContentView.h"
#include "app/views/SidebarView.h"
#include "conversation/views/ConversationPages.h"
#include "integrations/UpdaterActivity.h"
#include "model/Persistence.h"
#include "panes/views/PanePages.h"
#include "runners/AgentRunnerStore.h"
#include "shell/ConfigStore.h"
#include "shell/StoreGuard.h"
#include "shell/views/Pages.h"
#include "shell/views/TextLayoutCost.h"
#include "sidebar/views/Sidebar.h"
#include "update/views/AppUpdateViews.h"

#include <QPointer>

void Features::install(Zorvan& app) {
    // A character no installed face draws is weighed by what laying it out
    // costs here, measured once the first window is up.
    TextLayoutCost::install();
    // The measure, and what this machine's fonts draw, are read off the GUI
    // thread; after the first frame, which they would take a core from on a
    // machine of two.
    app.afterFirstPaint([&app] { TextLayoutCost::prepare(app); });
    // Windows outlive no application, but tests make several in turn: the
    // pages' services go with theirs.
    auto container = [app = QPointer<Zorvan>(&app)] {
        return app ? app->persistence().container : std::shared_ptr<Persistence>();
    };
    // A conversation's pickers lead to the pane that adds an agent.
    auto openAgentSettings = [&app] { app.showSettings(SettingsRowType::agents); };
    ConversationPages::install(
        {container, &app.runnerStore(), &app.gitStore(), &app.configStore(), openAgentSettings});
    Sidebar::install({container, &app.runnerStore(), &app.configStore(), &app.updaterActivity()});
    SidebarContentView::setSections(&Sidebar::makeList);
    SidebarView::setFoot(&Sidebar::makeFoot);
    AppUpdateViews::install(app.updateStore());
    PanePages::install(container);
    StoreGuard::setStore(container);
}
