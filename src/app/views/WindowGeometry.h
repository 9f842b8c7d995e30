#pragma once

// Keeps where each kind of window was: its size, position and maximised
// state (Qt's saved geometry) in the settings under "WindowGeometry.<kind>",
// stored shortly after it moves or resizes (a session that ends the process
// with SIGTERM closes no window), as it closes (or by store(), for a window
// deleted open as the application quits), and given back to the next window
// of that kind before it shows, inside the screen it opens on.
//
//   WindowGeometry::keep(window, QStringLiteral("main"));   // before window->show()

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QString>

class QTimer;
class QWidget;

class WindowGeometry : public QObject {
    Q_OBJECT
public:
    // Restores the geometry last stored for `kind` onto `window` (not yet
    // shown), moved by `offset` pixels right and down unless maximised (a
    // window opened beside another of its kind), and stores it from now on.
    // A window with nothing stored keeps its first size where the screen
    // has room for it, else takes what the screen has room for.
    static void keep(QWidget* window, const QString& kind, int offset = 0);
    // `geometry` made no larger than `available` less `frame` around it, and
    // moved inside it where it lies out of it.
    static QRect fitted(const QRect& geometry, const QRect& available, const QMargins& frame = {});
    // Stores where `window`, kept by keep(), is now.
    static void store(QWidget* window);
    static QString key(const QString& kind);
    // How long a window must stay put before where it is gets stored: a drag
    // or a resize stores once, at its end.
    static constexpr int settleMs = 500;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowGeometry(QWidget* window, QString kind);
    void storeNow() const;

    QWidget* m_window;
    QString m_kind;
    // Restarted by every move and resize; named "windowGeometrySettle".
    QTimer* m_settle;
};
