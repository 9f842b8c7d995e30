/*
 * Creates the windows, keeps track of the open ones and owns the actions they share. The
 * constructor makes the commands before a window can be opened, because installCommands() and
 * installMenus() read them from m_commands. Main windows come from makeMainWindow(), and
 * openMainWindow() and openFirstMainWindow() differ in when the menus are added. Windows delete
 * themselves on close, which turns the QPointers held here null, so code that needs the open ones
 * goes through mainWindows() or tests m_settings.
 */
#include "app/views/AppWindows.h"

#include "app/AppDelegate.h"
#include "app/Zorvan.h"
#include "app/views/MainWindow.h"
#include "app/views/RootView.h"
#include "app/views/SettingsWindow.h"
#include "app/views/WindowGeometry.h"
#include "commands/views/CommandPaletteOverlay.h"
#include "commands/views/MenuCommands.h"
#include "shell/WindowState.h"
#include "shell/views/FocusIndicator.h"
#include "shell/views/WindowCloseKeys.h"
#include "support/Log.h"
#include "update/AppUpdateStore.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>

AppWindows::AppWindows(Zorvan& app, LowPowerMonitor& power, QObject* parent)
    : QObject(parent), m_app(app), m_power(power) {
    Z_TRACE();
    makeCommands();
    WindowCloseKeys::installForDialogs();
    FocusIndicator::install();
    connect(&app, &Zorvan::settingsRequested, this, [this] { openSettings(); });
    // The handler is given to a static function and may outlast this object, so it holds a guarded
    // pointer and does nothing once that is null.
    CommandPaletteOverlay::setOpenSettings([windows = QPointer<AppWindows>(this)] {
        if (windows)
            windows->openSettings();
    });
}

AppWindows::~AppWindows() {
    // Quitting ends here with windows open: they are stored as closing
    // would, the first main window last, so that the next start takes it.
    for (auto it = m_mainWindows.crbegin(); it != m_mainWindows.crend(); ++it)
        WindowGeometry::store(*it);
    WindowGeometry::store(m_settings);
    // Entries of windows closed earlier are null, and deleting null does nothing. The windows go
    // here, before QObject's destructor deletes the actions that are children of this object and
    // still sit in their menus.
    for (const auto& window : std::as_const(m_mainWindows))
        delete window.data();
    delete m_settings.data();
}

// Keeps the order of opening, so the first entry is the oldest window still open. A closed window
// leaves a null entry in m_mainWindows, which is skipped here.
QList<MainWindow*> AppWindows::mainWindows() const {
    QList<MainWindow*> open;
    for (const auto& window : m_mainWindows)
        if (window)
            open.append(window);
    return open;
}

SettingsWindow* AppWindows::settingsWindow() const {
    return m_settings;
}

MainWindow* AppWindows::makeMainWindow() {
    auto* window = new MainWindow(m_app, m_power);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Where the last one was; a window opened beside another is set off from it.
    WindowGeometry::keep(window, QStringLiteral("main"), mainWindows().isEmpty() ? 0 : 30);
    // Appended only after the offset above is chosen: with the new window already in the list,
    // mainWindows() would not be empty and even a lone window would be set off by 30.
    m_mainWindows.append(window);
    return window;
}

MainWindow* AppWindows::openMainWindow() {
    Z_TRACE();
    MainWindow* window = makeMainWindow();
    installMenus(window);
    window->show();
    return window;
}

MainWindow* AppWindows::openFirstMainWindow(std::function<void()> beforeFill) {
    Z_TRACE();
    MainWindow* window = makeMainWindow();
    // The commands' shortcuts work from the frame on; the menus' text waits.
    installCommands(window);
    // The window stores this callback and runs it from a timer bound to itself, so the captured
    // pointer is valid whenever it runs. installMenus() adds the commands a second time, which is
    // harmless: a widget holds an action only once.
    window->showFrameFirst([this, window, beforeFill = std::move(beforeFill)] {
        if (beforeFill)
            beforeFill();
        installMenus(window);
    });
    return window;
}

SettingsWindow* AppWindows::openSettings() {
    Z_TRACE();
    // Null before the first opening and again after the window was closed and deleted; both build
    // a new one. An open window skips the setup, so its commands and geometry handling are
    // installed once.
    if (!m_settings) {
        m_settings = new SettingsWindow(m_app);
        m_settings->setAttribute(Qt::WA_DeleteOnClose);
        WindowGeometry::keep(m_settings, QStringLiteral("settings"));
        installCommands(m_settings);
    }
    m_settings->show();
    // show() does nothing for a window that is already visible, so it is also raised and given the
    // focus.
    m_settings->raise();
    m_settings->activateWindow();
    return m_settings;
}

void AppWindows::activateMainWindow() {
    Z_TRACE();
    auto open = mainWindows();
    if (open.isEmpty())
        return;
    MainWindow* first = open.constFirst();
    first->show();
    first->raise();
    first->activateWindow();
}

void AppWindows::reopen() {
    Z_TRACE();
    bool anyVisible = false;
    for (auto* window : mainWindows())
        anyVisible = anyVisible || window->isVisible();
    if (m_settings && m_settings->isVisible())
        anyVisible = true;
    // The delegate is told what was visible before anything here is shown. The main windows are
    // then looked up afresh, whatever it did. With only the settings window visible, anyVisible is
    // true and a new main window still opens.
    m_app.appDelegate().applicationShouldHandleReopen(anyVisible, [this] { activateMainWindow(); });
    if (mainWindows().isEmpty())
        openMainWindow();
    else
        activateMainWindow();
}

WindowState* AppWindows::focusedWindowState() const {
    Z_TRACE();
    MainWindow* chosen = nullptr;
    // With windows A, B and C open and B active, A is taken first, then B replaces it and ends the
    // search; with none active, A stays. The result is null when no main window is open or the
    // chosen one has no root view yet.
    for (auto* window : mainWindows()) {
        if (window->isActiveWindow()) {
            chosen = window;
            break;
        }
        if (!chosen)
            chosen = window;
    }
    return chosen && chosen->rootView() ? &chosen->rootView()->windowState() : nullptr;
}

void AppWindows::makeCommands() {
    // One action per command, shared by every window's menus: an
    // application-wide shortcut of one action is never ambiguous, and it
    // works from whichever window of the app has the focus.
    auto add = [this](const QString& name, const QString& text, const QKeySequence& shortcut,
                      std::function<void()> run) {
        auto* action = new QAction(text, this);
        action->setObjectName(name);
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::ApplicationShortcut);
        connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
        // The object name is also the key command() looks up. Inserting a name twice would replace
        // the earlier action in the hash, so names must be unique.
        m_commands.insert(name, action);
        return action;
    };
    add(QStringLiteral("command.newWindow"), QStringLiteral("New Window"), QKeySequence(Qt::CTRL | Qt::Key_N),
        [this] { openMainWindow(); });
    // The menu role lets Qt move the action into the application menu on macOS; elsewhere it stays
    // in the menu it was added to. Quit and About below are marked for the same reason.
    add(QStringLiteral("command.settings"), QStringLiteral("Settings…"),
        QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { openSettings(); })
        ->setMenuRole(QAction::PreferencesRole);
    add(QStringLiteral("command.checkForUpdates"), QStringLiteral("Check for Updates…"), {}, [this] {
        m_app.showSettings(SettingsRowType::general);
        m_app.updateStore().check(true);
    });
    add(QStringLiteral("command.quit"), QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), [] {
        QApplication::quit();
    })->setMenuRole(QAction::QuitRole);
    add(QStringLiteral("command.about"), QStringLiteral("About Zorvan"), {}, [this] {
        // Null while no window of the application is active; the box then opens without a parent.
        QWidget* parent = QApplication::activeWindow();
        QMessageBox::about(parent, QStringLiteral("About Zorvan"),
                           QStringLiteral("Zorvan %1\nRuns AI coding agents on your project folders.")
                               .arg(QApplication::applicationVersion()));
    })->setMenuRole(QAction::AboutRole);
}

// An unknown name gives null. installMenus() uses the result directly, so its names have to match
// those in makeCommands().
QAction* AppWindows::command(const QString& name) const {
    return m_commands.value(name);
}

void AppWindows::installCommands(QWidget* window) {
    // A window without the menu bar (the settings window) still carries the
    // commands, so their shortcuts work while it alone is open.
    for (QAction* action : std::as_const(m_commands))
        window->addAction(action);
}

// Meant to run once per window: each call adds another set of menus to the bar.
void AppWindows::installMenus(MainWindow* window) {
    Z_TRACE();
    auto* file = window->menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("menu.file"));
    file->addAction(command(QStringLiteral("command.newWindow")));
    // The window's own commands act on its navigation state, once its store is open.
    auto* own = new MenuCommands(window);
    const auto follow = [window, own] {
        own->setWindowState(window->rootView() ? &window->rootView()->windowState() : nullptr);
    };
    connect(window, &MainWindow::rootViewChanged, own, follow);
    // The signal covers a root view that comes later. This call covers one that exists already,
    // since a window made while the store is open emits rootViewChanged in its constructor, before
    // the connection above is there.
    follow();
    own->addFileCommands(file);
    file->addSeparator();
    file->addAction(command(QStringLiteral("command.settings")));
    file->addAction(command(QStringLiteral("command.checkForUpdates")));
    file->addSeparator();
    file->addAction(command(QStringLiteral("command.quit")));
    own->addMenus(window->menuBar());

    auto* help = window->menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("menu.help"));
    help->addAction(command(QStringLiteral("command.about")));
    installCommands(window);
}
