/*
 * Registers one factory for an account's content pane and one for a pull request's detail page.
 * Each asks `container` for the store when it is called and keeps no store itself, so install can
 * run before the store is open.
 */
#include "panes/views/GithubPanes.h"

#include "model/Persistence.h"
#include "panes/views/GithubContentView.h"
#include "panes/views/GithubPullRequestDetailView.h"
#include "shell/views/Pages.h"
#include "support/Log.h"

void GithubPanes::install(std::function<std::shared_ptr<Persistence>()> container) {
    Z_TRACE_FREE();
    Pages::setContentPage(ContentViewType::Kind::github,
                          [container](const ContentViewType& content, WindowState& window) -> QWidget* {
                              // The function itself is tested first, because calling an empty
                              // std::function throws.
                              std::shared_ptr<Persistence> store = container ? container() : nullptr;
                              if (!store)
                                  return nullptr;
                              // This can be null too, when the identifier names no stored account.
                              return GithubContentView::make(store, window, content.id());
                          });
    Pages::setDetailPage(DetailViewType::Kind::githubPull,
                         [container](const DetailViewType& detail, WindowState&) -> QWidget* {
                             std::shared_ptr<Persistence> store = container ? container() : nullptr;
                             if (!store)
                                 return nullptr;
                             return new GithubPullRequestDetailView(store, detail.id());
                         });
}
