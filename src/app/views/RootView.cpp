/*
 * Assembles one window's content around a WindowState and keeps three splitter columns in step
 * with it. Toggle presses, drags, choices of content and size changes all lead to
 * applyColumnVisibility(), which reads the visibility asked for, measures what fits and then
 * hides, shows or widens columns. It never writes its result back to the window state, so a column
 * dropped for want of room returns once the width does. The constructor connects these signals
 * before it restores the last selection.
 */
#include "app/views/RootView.h"

#include "app/views/ContentView.h"
#include "app/views/DetailView.h"
#include "app/views/SidebarView.h"
#include "commands/views/CommandPaletteOverlay.h"
#include "git/views/GitChangesOverlay.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "shell/ConfigStore.h"
#include "shell/ModelContextResolver.h"
#include "shell/StoredEntities.h"
#include "shell/WindowState.h"
#include "shell/views/ProjectImporter.h"
#include "support/Log.h"
#include "support/NotificationHub.h"

#include <QEvent>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

RootView::RootView(ConfigStore& config, std::shared_ptr<Persistence> container, GitStore* gitStore,
                   QWidget* parent)
    : QWidget(parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("rootView"));
    m_windowState = new WindowState(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("windowToolbar"));
    toolbar->setMovable(false);
    layout->addWidget(toolbar);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("splitView"));
    m_sidebar = new SidebarView(*m_windowState, m_splitter);
    m_content = new ContentView(*m_windowState, m_splitter);
    m_detail = new DetailView(*m_windowState, m_splitter);
    // The order of insertion fixes the indexes that sizes() and setSizes() use below: 0 is the
    // sidebar, 1 the content column, 2 the detail column.
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_content);
    m_splitter->addWidget(m_detail);
    // Extra width goes to the detail column, and dragging cannot close it, so the drag handler
    // looks at columns 0 and 1 alone.
    m_splitter->setStretchFactor(2, 1);
    m_splitter->setCollapsible(2, false);
    m_splitter->setSizes({300, 400, 600});
    layout->addWidget(m_splitter, 1);
    toolbar->addAction(m_sidebar->toggleAction());
    toolbar->addAction(m_sidebar->placementNote());
    // A shortcut works through the widgets that hold its action. With the root holding it as well,
    // it does not depend on the toolbar being visible.
    addAction(m_sidebar->toggleAction());

    // Collapsing a column by dragging goes through the same visibility value as the button.
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] {
        auto sizes = m_splitter->sizes();
        using Visibility = WindowState::ColumnVisibility;
        // Sizes of {0, 0, 900} give detailOnly and {0, 400, 500} give doubleColumn. A content
        // column dragged shut beside an open sidebar leaves the value as it is.
        if (sizes.value(0) == 0 && sizes.value(1) == 0)
            m_windowState->setColumnVisibility(Visibility::detailOnly);
        else if (sizes.value(0) == 0)
            m_windowState->setColumnVisibility(Visibility::doubleColumn);
    });
    connect(m_windowState, &WindowState::columnVisibilityChanged, this, &RootView::applyColumnVisibility);
    // The layout is redone here directly because the stored visibility may not have changed: a
    // press on a sidebar already asked for, but without room, changes only the preference.
    connect(m_sidebar, &SidebarView::sidebarWanted, this, [this] {
        m_preferSidebar = true;
        applyColumnVisibility();
    });
    // Something chosen in the sidebar shows in the content column.
    const auto preferContent = [this] {
        m_preferSidebar = false;
        applyColumnVisibility();
    };
    // Both signals are needed: a click on the row already chosen need not change the content, yet
    // it should still bring the content column forward.
    connect(m_windowState, &WindowState::contentChanged, this, preferContent);
    connect(m_sidebar, &SidebarView::rowChosen, this, preferContent);
    // Resized, or given a detail page of another width.
    m_splitter->installEventFilter(this);
    applyColumnVisibility();

    m_importer = new ProjectImporter(*m_windowState, container, this);

    // Connect and restore.
    m_windowState->setConfigStore(&config);
    if (container) {
        m_windowState->setResolver(std::make_shared<ModelContextResolver>(container->mainContext()));
        // Projects, accounts or pinned views gone (the reset, a removal made
        // elsewhere) take what was shown of them, theirs included, along. A
        // pull request or an issue a sync drops stays on screen till left.
        connect(&container->mainContext(), &ModelContext::changed, this, [this](const StoreChanges& changes) {
            const bool contentGone = std::any_of(
                changes.deleted.begin(), changes.deleted.end(), [](const PersistentIdentifier& id) {
                    for (const char* entity : {StoredEntities::project, StoredEntities::githubIntegration,
                                               StoredEntities::linearIntegration, StoredEntities::pinnedItem,
                                               StoredEntities::githubPullRequestsPinnedItem,
                                               StoredEntities::linearIssuesPinnedItem})
                        if (id.entity == QLatin1String(entity))
                            return true;
                    return false;
                });
            if (contentGone)
                m_windowState->forgetWhatIsGone();
        });
    }
    // Runs after the resolver is set and the slots above are connected, so a content change it
    // causes reaches the column layout like any other.
    m_windowState->restoreLastSelection();

    // Without a git store the pointer stays null, so callers of gitChangesOverlay() must check it.
    if (gitStore)
        m_gitOverlay = new GitChangesOverlay(this, gitStore, m_windowState, &config);
    m_paletteOverlay =
        new CommandPaletteOverlay(m_splitter, m_windowState, container ? &container->mainContext() : nullptr);

    // The hub is shared by all windows. Passing `this` as the receiver ends the connections with
    // this view, so the hub never calls into a destroyed one.
    auto& hub = NotificationHub::instance();
    connect(&hub, &NotificationHub::openConversation, this,
            [this](const PersistentIdentifier& id) { m_windowState->openConversation(id); });
    connect(&hub, &NotificationHub::openIntegrationContent, this,
            [this](const PersistentIdentifier& id) { m_windowState->openIntegrationContent(id); });
}

RootView::~RootView() = default;

namespace {

// The width a layout gives `widget` at the least.
int leastWidth(const QWidget* widget) {
    // An explicit minimum wins over the hint: the sidebar counts as its fixed 250, whatever its
    // contents would suggest.
    return widget->minimumWidth() > 0 ? widget->minimumWidth() : widget->minimumSizeHint().width();
}

} // namespace

bool RootView::eventFilter(QObject* watched, QEvent* event) {
    // The filter runs before the splitter handles the event, so the columns are settled first. The
    // event is only observed and still reaches the splitter.
    if (watched == m_splitter && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        applyColumnVisibility();
    return QWidget::eventFilter(watched, event);
}

// Works in three stages: what the window state asks for, what the width allows, then the widgets.
// It can be run at any time and repeats without effect when nothing has changed.
void RootView::applyColumnVisibility() {
    using Visibility = WindowState::ColumnVisibility;
    auto visibility = m_windowState->columnVisibility();
    bool sidebar = visibility == Visibility::all || visibility == Visibility::automatic;
    bool content = visibility != Visibility::detailOnly;
    // The root needs the detail column only: what else is asked for shows
    // where the width holds it.
    const int detail = leastWidth(m_detail);
    // An explicit minimum replaces the splitter's own, which would add up the visible columns and
    // stop the window from shrinking. It is at least 1 because a minimum of 0 counts as not set.
    m_splitter->setMinimumWidth(std::max(detail, 1));
    const auto fits = [&](bool withSidebar, bool withContent) {
        const int columns = 1 + int(withSidebar) + int(withContent);
        return detail + (withSidebar ? leastWidth(m_sidebar) : 0) +
                   (withContent ? leastWidth(m_content) : 0) + (columns - 1) * m_splitter->handleWidth() <=
               m_splitter->width();
    };
    const bool sidebarAskedFor = sidebar;
    // A splitter without width says nothing about room, so the request is then taken as it stands.
    if (m_splitter->width() > 0) {
        // With nothing chosen yet, the content column would show nothing.
        if (sidebar && content && !fits(true, true))
            (m_preferSidebar || !m_windowState->content() ? content : sidebar) = false;
        // Take least widths of 250, 300 and 400 with handles of 5: all three columns need 960,
        // sidebar and detail 655, content and detail 705. At 800 the choice above has left one
        // side column, and it fits. At 600 neither does, and the detail column stands alone.
        sidebar = sidebar && fits(true, content);
        content = content && fits(sidebar, true);
    }
    using Placement = SidebarView::Placement;
    // Asked of the visibility again, since `content` may have been cleared above for want of room.
    const bool listAskedFor = visibility != Visibility::detailOnly;
    // The last argument is true only between the two limits: with the widths above, at 800 but not
    // at 600 or 1000.
    m_sidebar->setPlacement(sidebar && listAskedFor && !content ? Placement::forList
                            : sidebar                           ? Placement::shown
                            : sidebarAskedFor                   ? Placement::forRoom
                                                                : Placement::hidden,
                            m_splitter->width() > 0 && !fits(true, true) && fits(true, false));
    // The two are equal exactly when the column is in the wrong state. isHidden() is the column's
    // own flag, whereas isVisible() would also be false while the window is not yet shown.
    if (m_sidebar->isHidden() == sidebar)
        m_sidebar->setVisible(sidebar);
    if (m_content->isHidden() == content)
        m_content->setVisible(content);
    // A column collapsed by dragging is visible at width 0: give it its width back.
    auto sizes = m_splitter->sizes();
    if ((sidebar && sizes.value(0) == 0) || (content && sizes.value(1) == 0)) {
        if (sidebar && sizes[0] == 0)
            sizes[0] = 300;
        if (content && sizes[1] == 0)
            sizes[1] = 400;
        // The numbers act as weights over the real width, so {0, 400, 600} turned into {300, 400,
        // 600} need not add up to it. Setting sizes from code does not emit splitterMoved, so the
        // drag handler stays out of this.
        m_splitter->setSizes(sizes);
    }
}
