/*
 * Holds one factory per selection kind for each of the two columns and builds pages from them. The
 * set functions fill the tables; the make functions look up the kind, run its factory inside
 * StoreGuard::attempt, and fall back to a failure page or an empty page under the same placeholder
 * name.
 */
#include "shell/views/Pages.h"

#include "shell/StoreGuard.h"
#include "shell/views/EmptyStateView.h"
#include "support/Log.h"

#include <QHash>

namespace Pages {

namespace {
// Created on first use, so a factory can be installed however early the call comes. The reference
// lets callers change the one table.
QHash<int, ContentFactory>& contentFactories() {
    static QHash<int, ContentFactory> factories;
    return factories;
}
QHash<int, DetailFactory>& detailFactories() {
    static QHash<int, DetailFactory> factories;
    return factories;
}

// The kind's integer value is the index, with no range check: the names must stand in the enum's
// order, and a new kind needs its own here.
const char* contentName(ContentViewType::Kind kind) {
    static const char* const names[] = {"github", "linear", "project", "pinned", "latestConversations"};
    return names[int(kind)];
}
const char* detailName(DetailViewType::Kind kind) {
    static const char* const names[] = {"githubPull", "linearIssue", "conversation", "newConversation"};
    return names[int(kind)];
}

// StoreGuard has logged the store's own words; the page says where the
// store is and what to do.
EmptyStateView* failurePage(const QString& name) {
    return EmptyStateView::failure(name, StoreGuard::store().get());
}

} // namespace

void setContentPage(ContentViewType::Kind kind, ContentFactory factory) {
    Z_TRACE_FREE();
    // A second factory for the same kind replaces the first.
    contentFactories().insert(int(kind), std::move(factory));
}

void setDetailPage(DetailViewType::Kind kind, DetailFactory factory) {
    Z_TRACE_FREE();
    detailFactories().insert(int(kind), std::move(factory));
}

QString placeholderName(ContentViewType::Kind kind) {
    return QStringLiteral("page.") + QLatin1String(contentName(kind));
}

QString placeholderName(DetailViewType::Kind kind) {
    return QStringLiteral("page.") + QLatin1String(detailName(kind));
}

QWidget* makeContentPage(const ContentViewType& content, WindowState& window) {
    Z_TRACE_FREE();
    // A kind with no entry gives an empty std::function, which tests false and drops through to
    // the empty page.
    if (auto factory = contentFactories().value(int(content.kind()))) {
        QWidget* page = nullptr;
        // A true result means the attempt failed, so `page` is looked at only after a factory that
        // ran through.
        if (StoreGuard::attempt("building a content page", [&] { page = factory(content, window); }))
            return failurePage(placeholderName(content.kind()));
        if (page)
            return page;
    }
    return new EmptyStateView(EmptyStateView::Style::symbol, placeholderName(content.kind()));
}

QWidget* makeDetailPage(const DetailViewType& detail, WindowState& window) {
    Z_TRACE_FREE();
    if (auto factory = detailFactories().value(int(detail.kind()))) {
        QWidget* page = nullptr;
        if (StoreGuard::attempt("building a detail page", [&] { page = factory(detail, window); }))
            return failurePage(placeholderName(detail.kind()));
        if (page)
            return page;
    }
    return new EmptyStateView(EmptyStateView::Style::blank, placeholderName(detail.kind()));
}

} // namespace Pages
