#include "app/views/WindowGeometry.h"

#include "support/AppSettings.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

WindowGeometry::WindowGeometry(QWidget* window, QString kind)
    : QObject(window), m_window(window), m_kind(std::move(kind)), m_settle(new QTimer(this)) {
    m_settle->setObjectName(QStringLiteral("windowGeometrySettle"));
    m_settle->setSingleShot(true);
    m_settle->setInterval(settleMs);
    connect(m_settle, &QTimer::timeout, this, &WindowGeometry::storeNow);
    window->installEventFilter(this);
}

QString WindowGeometry::key(const QString& kind) {
    return QStringLiteral("WindowGeometry.") + kind;
}

void WindowGeometry::keep(QWidget* window, const QString& kind, int offset) {
    const QByteArray stored = AppSettings().value(key(kind)).toByteArray();
    // Qt fits what it restores onto the screens there are now.
    if (!stored.isEmpty() && window->restoreGeometry(stored) && offset != 0 && !window->isMaximized())
        window->setGeometry(window->geometry().translated(offset, offset));
    new WindowGeometry(window, kind);
}

bool WindowGeometry::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::Close:
        m_settle->stop();
        storeNow();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
        // Only what the user can see is where the window was left.
        if (m_window->isVisible())
            m_settle->start();
        break;
    default:
        break;
    }
    return false;
}

void WindowGeometry::store(QWidget* window) {
    if (auto* kept =
            window ? window->findChild<WindowGeometry*>(QString(), Qt::FindDirectChildrenOnly) : nullptr)
        kept->storeNow();
}

void WindowGeometry::storeNow() const {
    AppSettings().setValue(key(m_kind), m_window->saveGeometry());
}
