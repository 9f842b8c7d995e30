#include "git/views/GitChangesOverlay.h"

#include "app/ConfigStore.h"
#include "app/WindowState.h"
#include "git/GitStore.h"
#include "git/views/GitChangesPanel.h"
#include "support/Log.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

GitChangesOverlay::GitChangesOverlay(QWidget* content, GitStore* gitStore, WindowState* windowState,
                                     ConfigStore* config)
    : QWidget(content), m_gitStore(gitStore), m_windowState(windowState), m_config(config) {
    Z_TRACE();
    setObjectName(QStringLiteral("gitChangesOverlay"));
    content->installEventFilter(this);
    setGeometry(content->rect());
    if (m_windowState)
        connect(m_windowState, &WindowState::gitChangesPathChanged, this, &GitChangesOverlay::pathDidChange);
    pathDidChange();
}

QSize GitChangesOverlay::panelSize(const QSize& content) {
    return {std::max(800, int(content.width() * 0.9)), std::max(500, int(content.height() * 0.9))};
}

void GitChangesOverlay::pathDidChange() {
    Z_TRACE();
    const std::optional<QUrl> path = m_windowState ? m_windowState->gitChangesPath() : std::nullopt;
    if (m_panel && (!path || m_panel->projectPath() != *path)) {
        m_panel->hide();
        m_panel->deleteLater();
        m_panel = nullptr;
    }
    if (!path) {
        hide();
        return;
    }
    if (!m_panel) {
        m_panel = new GitChangesPanel(*path, m_gitStore, m_windowState, m_config, this);
        layoutPanel();
    }
    raise();
    show();
    m_panel->show();
}

void GitChangesOverlay::layoutPanel() {
    if (!m_panel)
        return;
    const QSize size = panelSize(this->size());
    // Centred; in a small window it overflows evenly on both sides.
    m_panel->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
}

bool GitChangesOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        layoutPanel();
    }
    return QWidget::eventFilter(watched, event);
}

void GitChangesOverlay::mousePressEvent(QMouseEvent* event) {
    // Clicks inside the panel go to the panel; only the backdrop closes it.
    if (event->button() == Qt::LeftButton && m_windowState)
        m_windowState->dismissGitChanges();
    event->accept();
}

void GitChangesOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 102));
}
