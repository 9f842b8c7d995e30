#pragma once

// A main window: while the store opens, the application's mark; once it is
// open, the root view with the window's own navigation state (under a notice
// of the files the store's start kept aside, until dismissed); when it cannot
// be opened, the failure's text in red. Showing the window runs the
// application's bootstrap; the background follows the appearance options.
// A start's first window shows its frame first and is filled in next.
// Its minimum size is what its content needs, at most what its screen has
// room for.

#include <QMainWindow>
#include <QPointer>

#include <functional>

class LowPowerMonitor;
class RootView;
class WindowBackground;
class Zorvan;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(Zorvan& app, LowPowerMonitor& power, QWidget* parent = nullptr);

    // The root view once the store is open, else none.
    RootView* rootView() const { return m_root; }
    WindowBackground& background() const { return *m_background; }

    // Shows the window as its frame alone (its size and its background; no
    // text, no views) and fills it in just after that frame has painted:
    // `fill` first, then what the store's state shows, and the bootstrap.
    // The first frame of a start waits on nothing the content needs (the
    // font database, the store, the views).
    void showFrameFirst(std::function<void()> fill);
    // Shown as its frame, not yet filled in.
    bool isFrameOnly() const { return m_frameOnly; }

Q_SIGNALS:
    // The root view was made: the store has opened.
    void rootViewChanged();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void boundMinimumSize();
    void showPersistence();
    // The window's content shows: the bootstrap, and the update store's start after the first paint.
    void contentShown();
    void fillIn();
    // The notice above the root view, made anew (the store turned damaged).
    void showStoreNotice();

    Zorvan& m_app;
    WindowBackground* m_background = nullptr;
    QPointer<RootView> m_root;
    QPointer<QWidget> m_notice;
    std::function<void()> m_fill;
    bool m_frameOnly = false;
    bool m_fillScheduled = false;
    bool m_screenFollowed = false;
};
