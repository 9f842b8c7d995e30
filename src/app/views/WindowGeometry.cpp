#include "app/views/WindowGeometry.h"

#include "support/AppSettings.h"

#include <QDataStream>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <optional>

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

QRect WindowGeometry::fitted(const QRect& geometry, const QRect& available, const QMargins& frame) {
    const QRect room = available.marginsRemoved(frame);
    QRect fit(geometry.topLeft(), geometry.size().boundedTo(room.size()));
    if (fit.right() > room.right())
        fit.moveRight(room.right());
    if (fit.bottom() > room.bottom())
        fit.moveBottom(room.bottom());
    if (fit.left() < room.left())
        fit.moveLeft(room.left());
    if (fit.top() < room.top())
        fit.moveTop(room.top());
    return fit;
}

namespace {

// Qt's saved form of a geometry (since Qt 5.12: its magic number, version 3,
// the frame's and the normal geometry, the screen, two states, the screen's
// width, the geometry).
struct Saved {
    QRect frame;
    QRect normal;
    QRect geometry;
    bool maximized = false;
    bool fullScreen = false;

    // The window manager's frame around the window as it was saved.
    QMargins frameMargins() const {
        if (!frame.contains(geometry))
            return {};
        return QMargins(geometry.left() - frame.left(), geometry.top() - frame.top(),
                        frame.right() - geometry.right(), frame.bottom() - geometry.bottom());
    }
};

// None where the form is another.
std::optional<Saved> readSaved(const QByteArray& stored) {
    QDataStream stream(stored);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    Saved saved;
    qint32 screen = 0, screenWidth = 0;
    quint8 maximized = 0, fullScreen = 0;
    stream >> magic >> major >> minor >> saved.frame >> saved.normal >> screen >> maximized >> fullScreen >>
        screenWidth >> saved.geometry;
    if (stream.status() != QDataStream::Ok || magic != 0x1D9D0CB || major != 3 || !saved.normal.isValid())
        return std::nullopt;
    saved.maximized = maximized != 0;
    saved.fullScreen = fullScreen != 0;
    return saved;
}

} // namespace

void WindowGeometry::keep(QWidget* window, const QString& kind, int offset) {
    const QByteArray stored = AppSettings().value(key(kind)).toByteArray();
    const std::optional<Saved> saved = readSaved(stored);
    // Qt moves what it restores onto the screens there are now (and keeps
    // the title bar it stored on screen); the window's own size may still
    // be larger than the screen it lands on. It refuses a geometry saved on
    // a screen much narrower or wider than this one: that one is taken here,
    // its state kept, its size fitted below.
    bool restored = !stored.isEmpty() && window->restoreGeometry(stored);
    if (!restored && saved) {
        window->setGeometry(saved->maximized || saved->fullScreen || !saved->geometry.isValid()
                                ? saved->normal
                                : saved->geometry);
        restored = true;
    }
    if (restored && offset != 0 && !window->isMaximized())
        window->setGeometry(window->geometry().translated(offset, offset));
    QScreen* screen = QGuiApplication::screenAt(window->geometry().center());
    if (!screen)
        screen = window->screen();
    if (screen && !window->isMaximized() && !window->isFullScreen()) {
        const QRect available = screen->availableGeometry();
        if (restored) {
            window->setGeometry(
                fitted(window->geometry(), available, saved ? saved->frameMargins() : QMargins()));
        } else {
            // Where the window manager places it and how thick its frame is
            // are not known yet: a first window leaves a twentieth of the
            // screen's width and a tenth of its height for the frame.
            const QSize room(available.width() * 19 / 20, available.height() * 9 / 10);
            window->resize(window->size().boundedTo(room));
        }
    }
    if (saved && !window->isMaximized() && !window->isFullScreen() && (saved->maximized || saved->fullScreen))
        window->setWindowState(saved->fullScreen ? Qt::WindowFullScreen : Qt::WindowMaximized);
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
