/*
 * Registers the builders for three pages: Linear content, pinned content and the Linear issue
 * detail. Each builder asks for the store when a page is wanted, checks that the identifier still
 * names an object of the expected type, and only then creates the widget. If either check fails it
 * returns null instead of a page.
 */
#include "panes/views/LinearPages.h"

#include "model/Integration.h"
#include "model/Persistence.h"
#include "panes/views/LinearContentView.h"
#include "panes/views/LinearIssueDetailView.h"
#include "panes/views/PinnedContentView.h"
#include "shell/WindowState.h"
#include "shell/views/Pages.h"

namespace LinearPages {

namespace {

// The container when the store is open and `id` names a T in it.
template <typename T>
std::shared_ptr<Persistence> containerOf(const std::function<std::shared_ptr<Persistence>()>& container,
                                         const PersistentIdentifier& id) {
    // Asked anew for each page and not once at install, so a store that is opened or replaced
    // later is picked up.
    std::shared_ptr<Persistence> store = container();
    if (!store || !store->mainContext().object<T>(id))
        return {};
    return store;
}

} // namespace

// The builders capture their own copy of the function, so they stay usable after install has
// returned.
void install(std::function<std::shared_ptr<Persistence>()> container) {
    Pages::setContentPage(ContentViewType::Kind::linear,
                          [container](const ContentViewType& content, WindowState& window) -> QWidget* {
                              auto store = containerOf<LinearIntegration>(container, content.id());
                              return store ? new LinearContentView(store, window, content.id()) : nullptr;
                          });
    Pages::setContentPage(ContentViewType::Kind::pinned,
                          [container](const ContentViewType& content, WindowState& window) -> QWidget* {
                              auto store = containerOf<PinnedItem>(container, content.id());
                              return store ? new PinnedContentView(store, window, content.id()) : nullptr;
                          });
    Pages::setDetailPage(DetailViewType::Kind::linearIssue,
                         [container](const DetailViewType& detail, WindowState&) -> QWidget* {
                             auto store = containerOf<LinearIssue>(container, detail.id());
                             return store ? new LinearIssueDetailView(store, detail.id()) : nullptr;
                         });
}

} // namespace LinearPages
