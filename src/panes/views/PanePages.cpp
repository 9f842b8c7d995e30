/*
 * Registers a factory for each kind of pane or detail page, which builds the widget when that page
 * is asked for. A factory calls the container getter when it runs, not at registration, so
 * install() can come before the store has opened. With no store it returns null instead of a
 * widget. The Linear and pinned factories also look the identifier up through storeHolding()
 * first, while the GitHub ones pass it on unchecked.
 */
#include "panes/views/PanePages.h"

#include "model/Integration.h"
#include "model/Persistence.h"
#include "panes/views/GithubContentView.h"
#include "panes/views/GithubPullRequestDetailView.h"
#include "panes/views/LinearContentView.h"
#include "panes/views/LinearIssueDetailView.h"
#include "panes/views/PinnedContentView.h"
#include "shell/views/Pages.h"
#include "support/Log.h"

namespace {

using Container = std::function<std::shared_ptr<Persistence>()>;

// The open store when `id` names a T in it.
template <typename T>
std::shared_ptr<Persistence> storeHolding(const Container& container, const PersistentIdentifier& id) {
    // Calling an empty std::function throws, so the getter itself is tested before the store it
    // returns.
    std::shared_ptr<Persistence> store = container ? container() : nullptr;
    if (!store || !store->mainContext().object<T>(id))
        return {};
    // The object found is dropped: the views take the store and the identifier instead.
    return store;
}

} // namespace

void PanePages::install(Container container) {
    Z_TRACE_FREE();
    // The getter is captured by value here and below, because the parameter is gone once install()
    // returns and a reference to it would dangle.
    Pages::setContentPage(ContentViewType::Kind::github,
                          [container](const ContentViewType& content, WindowState& window) -> QWidget* {
                              std::shared_ptr<Persistence> store = container ? container() : nullptr;
                              if (!store)
                                  return nullptr;
                              return GithubContentView::make(store, window, content.id());
                          });
    Pages::setContentPage(ContentViewType::Kind::linear,
                          [container](const ContentViewType& content, WindowState& window) -> QWidget* {
                              auto store = storeHolding<LinearIntegration>(container, content.id());
                              return store ? new LinearContentView(store, window, content.id()) : nullptr;
                          });
    Pages::setContentPage(ContentViewType::Kind::pinned,
                          [container](const ContentViewType& content, WindowState& window) -> QWidget* {
                              // The base type is asked for, so GitHub and Linear pins both pass;
                              // PinnedContentView tells them apart by casting.
                              auto store = storeHolding<PinnedItem>(container, content.id());
                              return store ? new PinnedContentView(store, window, content.id()) : nullptr;
                          });
    Pages::setDetailPage(DetailViewType::Kind::githubPull,
                         [container](const DetailViewType& detail, WindowState&) -> QWidget* {
                             std::shared_ptr<Persistence> store = container ? container() : nullptr;
                             if (!store)
                                 return nullptr;
                             return new GithubPullRequestDetailView(store, detail.id());
                         });
    Pages::setDetailPage(DetailViewType::Kind::linearIssue,
                         [container](const DetailViewType& detail, WindowState&) -> QWidget* {
                             auto store = storeHolding<LinearIssue>(container, detail.id());
                             return store ? new LinearIssueDetailView(store, detail.id()) : nullptr;
                         });
}
