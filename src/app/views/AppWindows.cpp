#include "app/views/AppWindows.h"

#include "app/AppDelegate.h"
#include "shell/WindowState.h"
#include "app/Zorvan.h"
#include "app/views/MainWindow.h"
#include "app/views/RootView.h"
#include "app/views/SettingsWindow.h"
#include "support/Log.h"

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>

AppWindows::AppWindows(Zorvan& app, LowPowerMonitor& power, QObject* parent)
    : QObject(parent), m_app(app), m_power(power) {
    Z_TRACE();
}

AppWindows::~AppWindows() {
    for (const auto& window : std::as_const(m_mainWindows))
        delete window.data();
    delete m_settings.data();
}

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

MainWindow* AppWindows::openMainWindow() {
    Z_TRACE();
    auto* window = new MainWindow(m_app, m_power);
    window->setAttribute(Qt::WA_DeleteOnClose);
    installMenus(window);
    m_mainWindows.append(window);
    window->show();
    return window;
}

SettingsWindow* AppWindows::openSettings() {
    Z_TRACE();
    if (!m_settings) {
        m_settings = new SettingsWindow(m_app);
        m_settings->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_settings->show();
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
    m_app.appDelegate().applicationShouldHandleReopen(anyVisible, [this] { activateMainWindow(); });
    if (mainWindows().isEmpty())
        openMainWindow();
    else
        activateMainWindow();
}

WindowState* AppWindows::focusedWindowState() const {
    Z_TRACE();
    MainWindow* chosen = nullptr;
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

void AppWindows::installMenus(MainWindow* window) {
    Z_TRACE();
    auto* file = window->menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("menu.file"));
    auto* newWindow = file->addAction(QStringLiteral("New Window"), this, [this] { openMainWindow(); });
    newWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    // Place of the file commands ("New Conversation", "New project") of the
    // commands subsystem. Until they land, "New project" opens the focused
    // window's project picker so a folder can be added.
    auto* newProject = file->addAction(QStringLiteral("New project"), this, [this] {
        if (auto* state = focusedWindowState())
            state->setShowingProjectPicker(true);
    });
    newProject->setObjectName(QStringLiteral("command.newProject"));
    file->addSeparator();
    auto* settings = file->addAction(QStringLiteral("Settings…"), this, [this] { openSettings(); });
    settings->setObjectName(QStringLiteral("command.settings"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setMenuRole(QAction::PreferencesRole);
    // Place of the update store's command (update subsystem).
    auto* updates = file->addAction(QStringLiteral("Check for Updates…"));
    updates->setObjectName(QStringLiteral("command.checkForUpdates"));
    updates->setEnabled(false);
    file->addSeparator();
    auto* quit = file->addAction(QStringLiteral("Quit"), this, [] { QApplication::quit(); });
    quit->setObjectName(QStringLiteral("command.quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    // Places of the view and conversation commands (commands subsystem).

    auto* help = window->menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("menu.help"));
    auto* about = help->addAction(QStringLiteral("About Zorvan"), window, [window] {
        QMessageBox::about(window, QStringLiteral("About Zorvan"),
                           QStringLiteral("Zorvan %1\nRuns AI coding agents on your project folders.")
                               .arg(QApplication::applicationVersion()));
    });
    about->setObjectName(QStringLiteral("command.about"));
    about->setMenuRole(QAction::AboutRole);
}
