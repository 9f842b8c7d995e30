/*
 * Runs the parts that account pages have in common: the Enabled switch, the connection test and
 * the removal. Construction has two stages, since the derived constructor adds its own widgets
 * between the base constructor and finishLayout(). After that, a store change leads to
 * integrationChanged(), which copies the stored values into the widgets, while user actions go the
 * other way. The account is looked up again for each action rather than kept as a pointer, and the
 * coroutines guard against the page closing while they wait.
 */
#include "settings/views/IntegrationDetailView.h"

#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "settings/views/SettingsAccountActions.h"
#include "settings/views/SettingsSection.h"
#include "store/StoreError.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QCheckBox>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

IntegrationDetailView::IntegrationDetailView(std::shared_ptr<Persistence> container,
                                             PersistentIdentifier integrationID, const QString& prefix,
                                             const QString& removalMessage, QWidget* parent)
    : QWidget(parent), m_container(std::move(container)), m_integrationID(std::move(integrationID)) {
    setObjectName(prefix + QStringLiteral(".page"));
    m_form = new QWidget;
    m_column = new QVBoxLayout(m_form);
    m_column->setSpacing(18);

    m_status = new SettingsSection(QStringLiteral("Status"));
    m_status->setObjectName(prefix + QStringLiteral(".status"));
    m_enabled = new QCheckBox(QStringLiteral("Enabled"));
    m_enabled->setObjectName(prefix + QStringLiteral(".enabled"));
    connect(m_enabled, &QCheckBox::toggled, this, [this](bool on) {
        Z_TRACE();
        Integration* account = storedIntegration();
        if (!account)
            return;
        // Queued, so that the switch is set back to the stored value after its own toggled signal
        // has been delivered.
        if (!SettingsAccountActions::saveEnabled(m_container->mainContext(), *account, on))
            QMetaObject::invokeMethod(this, &IntegrationDetailView::integrationChanged, Qt::QueuedConnection);
    });
    m_status->body()->addWidget(m_enabled);
    m_column->addWidget(m_status);

    m_actions = new SettingsAccountActions(prefix, removalMessage);
    connect(m_actions->connectionTest(), &SettingsConnectionTest::requested, this, [this] { test(); });
    connect(m_actions, &SettingsAccountActions::removeConfirmed, this, [this] { remove(); });
}

void IntegrationDetailView::finishLayout() {
    m_column->addWidget(m_actions);
    m_column->addStretch(1);
    SettingsSection::fill(this, SettingsSection::scrolling(m_form));
    connect(&m_container->mainContext(), &ModelContext::changed, this,
            &IntegrationDetailView::integrationChanged);
    // The first fill calls the virtual showIntegration(). This works because finishLayout() runs
    // from the derived constructor; from the base constructor the override would not be reached.
    integrationChanged();
}

IntegrationDetailView::TestState IntegrationDetailView::testState() const {
    return m_actions->connectionTest()->state();
}

Integration* IntegrationDetailView::storedIntegration() const {
    try {
        Integration* found = m_container->mainContext().object<Integration>(m_integrationID);
        // An object marked as deleted counts as gone, as does a failed read, so callers need to
        // test only for null.
        return found && !found->isDeleted() ? found : nullptr;
    } catch (const StoreError& error) {
        Z_LOG_ERROR(QStringLiteral("reading integration failed: ") + error.description());
        return nullptr;
    }
}

void IntegrationDetailView::integrationChanged() {
    Integration* current = storedIntegration();
    // Once the account is gone the widgets keep their last values.
    if (!current)
        return;
    {
        // Without the blocker, a value arriving from the store would emit toggled and be saved
        // again as if the user had clicked.
        const QSignalBlocker blocker(m_enabled);
        m_enabled->setChecked(current->enabled());
    }
    showIntegration(*current);
}

QCoro::Task<> IntegrationDetailView::test() {
    Z_TRACE();
    Integration* current = storedIntegration();
    // A test already running makes a second request return at once.
    if (!current || testState() == TestState::running)
        co_return;
    QPointer<IntegrationDetailView> self(this);
    m_actions->connectionTest()->showState(TestState::running);
    QString name;
    std::optional<QString> failure;
    try {
        // Both the call and the await are inside the try, because connectedName() may throw before
        // it returns a task as well as when the task is awaited.
        auto asking = connectedName(*current);
        name = co_await std::move(asking);
    } catch (const std::exception& error) {
        failure = ErrorText::describe(error);
    }
    if (!failure) {
        auto held = SettingsConnectionTest::holdSuccess();
        co_await std::move(held);
    }
    // The page may have closed during the request or the hold, so it is tested after both and
    // before the outcome is shown.
    if (!self)
        co_return;
    self->m_actions->showTestOutcome(failure, name);
}

QMessageBox* IntegrationDetailView::confirmRemoval() {
    return m_actions->confirmRemoval();
}

QCoro::Task<> IntegrationDetailView::forgetSecrets(Integration& current) {
    Q_UNUSED(current);
    // The co_return makes this a coroutine that finishes at once: by default there is nothing to
    // forget.
    co_return;
}

QCoro::Task<> IntegrationDetailView::remove() {
    Z_TRACE();
    Integration* current = storedIntegration();
    if (!current || m_removing)
        co_return;
    QPointer<IntegrationDetailView> self(this);
    // The container and the identifier are copied into the coroutine, so the removal can be
    // completed after the page and its members are gone.
    const std::shared_ptr<Persistence> container = m_container;
    const PersistentIdentifier id = m_integrationID;
    // Blocks a second removal while the secrets are being forgotten.
    m_removing = true;
    auto forgetting = forgetSecrets(*current);
    co_await std::move(forgetting);
    if (self) {
        m_removing = false;
        // The account may have disappeared during the wait, so it is looked up again instead of
        // reusing `current`.
        if (Integration* still = storedIntegration())
            m_actions->removeAccount(container->mainContext(), *still, this);
        co_return;
    }
    // The page went while the secrets were forgotten: the account goes too.
    ModelContext& context = container->mainContext();
    // With no page left to show an error, a failed removal is only logged.
    try {
        Integration* still = context.object<Integration>(id);
        if (!still || still->isDeleted())
            co_return;
        context.remove(still);
        context.save();
    } catch (const StoreError& error) {
        Z_LOG_ERROR(QStringLiteral("removing integration failed: ") + error.description());
    }
}
