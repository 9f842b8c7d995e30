#include "app/views/WindowGeometry.h"

#include "support/AppSettings.h"

#include <QEvent>
#include <QWidget>

WindowGeometry::WindowGeometry(QWidget* window, QString kind)
    : QObject(window), m_window(window), m_kind(std::move(kind)) {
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
    if (watched == m_window && event->type() == QEvent::Close)
        storeNow();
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
