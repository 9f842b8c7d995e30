#include "app/views/ContentView.h"

#include "shell/WindowState.h"
#include "shell/views/Pages.h"
#include "support/Log.h"

#include <QIcon>
#include <QLabel>
#include <QScrollArea>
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
        m_page->deleteLater();
    }
    const auto& content = m_window.content();
    if (content) {
        m_page = Pages::makeContentPage(*content, m_window);
    } else {
        // The empty state: the "eyes" symbol, centred in a scroll view.
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("content.empty"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* eyes = new QLabel;
        eyes->setObjectName(QStringLiteral("content.empty.eyes"));
        eyes->setAlignment(Qt::AlignCenter);
        QIcon icon = QIcon::fromTheme(QStringLiteral("view-visible"), QIcon(QStringLiteral(":/zorvan/zorvan.svg")));
        eyes->setPixmap(icon.pixmap(32, 32));
        eyes->setEnabled(false);
        scroll->setWidget(eyes);
        m_page = scroll;
    }
    layout()->addWidget(m_page);
}
