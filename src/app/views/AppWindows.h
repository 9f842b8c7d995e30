#pragma once

// The application's windows: the main windows (several may be open, each with
// its own navigation state) and the single settings window, with the menu
// bar every main window carries, the application's commands (whose
// shortcuts work from every window of the app), and what bringing the
// application forward does.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class LowPowerMonitor;
class QAction;
class QWidget;
class MainWindow;
class SettingsWindow;
class WindowState;
class Zorvan;

class AppWindows : public QObject {
    Q_OBJECT
public:
    AppWindows(Zorvan& app, LowPowerMonitor& power, QObject* parent = nullptr);
    ~AppWindows() override;

    MainWindow* openMainWindow();
    // A start's first main window, shown as its frame at once and filled in
    // (its menus, its content) just after that frame has painted;
    // `beforeFill` runs first then, waiting for what the filling needs that
    // is still being made beside it.
    MainWindow* openFirstMainWindow(std::function<void()> beforeFill = {});
    // Opens the settings window, or brings the open one forward.
    SettingsWindow* openSettings();
    // Raises and activates the first open main window; none: nothing.
    void activateMainWindow();
    // Zorvan was started again: activate when no window is visible, then
    // show a main window (a new one when none is open).
    void reopen();

    QList<MainWindow*> mainWindows() const;
    SettingsWindow* settingsWindow() const;
    // The navigation state of the focused main window (else the first one's).
    WindowState* focusedWindowState() const;
    // An application command by its object name ("command.quit", …).
    QAction* command(const QString& name) const;

private:
    void makeCommands();
    void installCommands(QWidget* window);
    void installMenus(MainWindow* window);
    MainWindow* makeMainWindow();

    Zorvan& m_app;
    LowPowerMonitor& m_power;
    QList<QPointer<MainWindow>> m_mainWindows;
    QPointer<SettingsWindow> m_settings;
    QHash<QString, QAction*> m_commands;
};
