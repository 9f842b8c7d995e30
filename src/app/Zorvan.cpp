#include "app/Zorvan.h"

#include "app/AppDelegate.h"
#include "app/ConfigStore.h"
#include "git/GitStore.h"
#include "model/Persistence.h"
#include "runners/AgentRunnerStore.h"
#include "support/Log.h"

#include <exception>

Zorvan::Zorvan(ContainerOpener opener, QObject* parent)
    : QObject(parent), m_appDelegate(std::make_unique<AppDelegate>()), m_opener(std::move(opener)) {
    if (!m_opener)
        m_opener = [] { return Persistence::setup(); };
    Z_TRACE();
    Z_LOG_NOTICE(QStringLiteral("Zorvan.init complete"));
    // Window tabbing has no counterpart here: every main window is a window of its own.
}

Zorvan::~Zorvan() = default;

ConfigStore& Zorvan::configStore() {
    if (!m_configStore)
        m_configStore = std::make_unique<ConfigStore>();
    return *m_configStore;
}

AgentRunnerStore& Zorvan::runnerStore() {
    if (!m_runnerStore)
        m_runnerStore = std::make_unique<AgentRunnerStore>();
    return *m_runnerStore;
}

GitStore& Zorvan::gitStore() {
    if (!m_gitStore)
        m_gitStore = std::make_unique<GitStore>();
    return *m_gitStore;
}

void Zorvan::bootstrap() {
    Z_TRACE();
    if (m_persistence.kind != PersistenceState::Kind::loading)
        return;
    std::shared_ptr<Persistence> container;
    try {
        container = m_opener();
    } catch (const std::exception& error) {
        m_persistence = {PersistenceState::Kind::failed, nullptr, QString::fromUtf8(error.what())};
        Q_EMIT persistenceChanged();
        return;
    }
    runnerStore().setModelContainer(container);
    m_persistence = {PersistenceState::Kind::ready, container, {}};
    Q_EMIT persistenceChanged();
    gitStore().setModelContainer(container);
    // Place of the background updater's start with the container and the
    // activity list (sync subsystem), from a task of its own.
}
