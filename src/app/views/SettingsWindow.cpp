/*
 * Keeps a single body widget in the window's layout, matched to the application's persistence
 * state. The constructor subscribes to the state's changes and also calls showPersistence() once
 * itself, so a state reached before the window existed is shown too. Each later signal replaces
 * the body.
 */
#include "app/views/SettingsWindow.h"

#include "app/Zorvan.h"
#include "settings/views/SettingsView.h"
#include "shell/views/WindowCloseKeys.h"
#include "support/Log.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

SettingsWindow::SettingsWindow(Zorvan& app, QWidget* parent) : QWidget(parent, Qt::Window), m_app(app) {
    Z_TRACE();
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(QStringLiteral("Settings"));
    resize(800, 600);
    WindowCloseKeys::install(this);
    new QVBoxLayout(this);
    connect(&app, &Zorvan::persistenceChanged, this, &SettingsWindow::showPersistence);
    showPersistence();
}

void SettingsWindow::showPersistence() {
    Z_TRACE();
    // Deleting the old body also takes it out of the layout; on the first call the pointer is
    // null, which delete accepts.
    delete m_body;
    const auto& state = m_app.persistence();
    using Kind = Zorvan::PersistenceState::Kind;
    switch (state.kind) {
    case Kind::loading: {
        auto* busy = new QProgressBar;
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        m_body = busy;
        break;
    }
    case Kind::failed: {
        auto* failure = new QLabel(state.failure);
        // Characters in the failure that look like markup are shown literally.
        failure->setTextFormat(Qt::PlainText);
        failure->setWordWrap(true);
        m_body = failure;
        break;
    }
    case Kind::ready:
        // The settings over the open store, on the pane chosen last.
        m_body = new SettingsView(m_app.settingsStore(), m_app.configStore(), state.container);
        break;
    }
    m_body->setObjectName(QStringLiteral("settings.body"));
    layout()->addWidget(m_body);
}
