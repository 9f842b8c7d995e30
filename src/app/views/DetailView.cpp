/*
 * Shows one page at a time and replaces it in route(), which runs at construction and on each
 * detailChanged.
 */
#include "app/views/DetailView.h"

#include "shell/WindowState.h"
#include "shell/views/EmptyStateView.h"
#include "shell/views/Pages.h"
#include "support/Log.h"

#include <QVBoxLayout>

DetailView::DetailView(WindowState& window, QWidget* parent) : QWidget(parent), m_window(window) {
    Z_TRACE();
    setObjectName(QStringLiteral("detailColumn"));
    new QVBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
    connect(&m_window, &WindowState::detailChanged, this, &DetailView::route);
    route();
}

void DetailView::route() {
    Z_TRACE();
    const auto& detail = m_window.detail();
    // m_shown starts out empty, which equals having no selection. Without m_built, a window that
    // starts with no detail would return here and never get its empty page.
    if (m_built && detail == m_shown)
        return;
    m_built = true;
    m_shown = detail;
    if (m_page) {
        layout()->removeWidget(m_page);
        m_page->hide();
        m_page->deleteLater();
    }
    if (detail) {
        m_page = Pages::makeDetailPage(*detail, m_window);
    } else {
        m_page = new EmptyStateView(EmptyStateView::Style::blank, QStringLiteral("detail.empty"));
    }
    layout()->addWidget(m_page);
}
