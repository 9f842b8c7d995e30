#pragma once

// A main window: while the store opens, the application's mark; once it is
// open, the root view with the window's own navigation state (under a notice
// of the files the store's start kept aside, until dismissed); when it cannot
// be opened, the failure's text in red. Showing the window runs the
// application's bootstrap; the background follows the appearance options.

#include <QMainWindow>
#include <QPointer>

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

Q_SIGNALS:
    // The root view was made: the store has opened.
    void rootViewChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showPersistence();
    // The notice above the root view, made anew (the store turned damaged).
    void showStoreNotice();

    Zorvan& m_app;
    WindowBackground* m_background = nullptr;
    QPointer<RootView> m_root;
    QPointer<QWidget> m_notice;
};
