/*
 * Shows one page at a time and builds a new one on each contentChanged, even if the selection is
 * the same. The constructor calls route() itself, so there is a page from the start.
 */
#include "app/views/ContentView.h"

#include "shell/WindowState.h"
#include "shell/views/EmptyStateView.h"
#include "shell/views/Pages.h"
#include "support/Log.h"

#include <QVBoxLayout>

ContentView::ContentView(WindowState& window, QWidget* parent) : QWidget(parent), m_window(window) {
    Z_TRACE();
    setObjectName(QStringLiteral("contentColumn"));
    setMinimumWidth(380);
    setMaximumWidth(500);
    new QVBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
    connect(&m_window, &WindowState::contentChanged, this, &ContentView::route);
    route();
}

void ContentView::route() {
    Z_TRACE();
    if (m_page) {
        layout()->removeWidget(m_page);
        m_page->hide();
        // Deleted later because the change may have started in this page's own code; hidden until
        // then.
        m_page->deleteLater();
    }
    const auto& content = m_window.content();
    if (content) {
        m_page = Pages::makeContentPage(*content, m_window);
    } else {
        m_page = new EmptyStateView(EmptyStateView::Style::symbol, QStringLiteral("content.empty"));
    }
    layout()->addWidget(m_page);
}
