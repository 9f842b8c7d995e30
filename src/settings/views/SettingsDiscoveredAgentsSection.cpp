/*
 * Scans for agent executables while visible and offers those the store does not have yet. Showing
 * the section starts scan(), which keeps its result in m_detected; rebuild() filters that list
 * against the stored agents and makes the rows. Both coroutines can outlive the widget, so they
 * check a QPointer after each wait, and scan() also compares m_generation, which a newer scan or a
 * hide has raised. The section stays visible while a scan runs or rows are offered.
 */
#include "settings/views/SettingsDiscoveredAgentsSection.h"

#include "model/Agent.h"
#include "model/AgentModelActor.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "runners/AgentScanner.h"
#include "settings/AgentSettings.h"
#include "settings/views/SettingsRow.h"
#include "settings/views/SettingsSection.h"
#include "store/StoreError.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

SettingsDiscoveredAgentsSection::SettingsDiscoveredAgentsSection(std::shared_ptr<Persistence> container,
                                                                 QWidget* parent)
    : QWidget(parent), m_container(std::move(container)) {
    setObjectName(QStringLiteral("agents.discovered"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* section = new SettingsSection(QStringLiteral("Discovered agents"));
    layout->addWidget(section);
    m_section = section;
    m_indicator = SettingsSection::busyIndicator(QStringLiteral("agents.discovered.scanning"));
    // The spinner keeps its space while hidden, so the header does not shift when a scan starts or
    // ends.
    QSizePolicy keep = m_indicator->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_indicator->setSizePolicy(keep);
    // Right after the title, as the header's first control.
    section->header()->insertWidget(1, m_indicator);
    m_rows = section->body();
    // The widget around the rows, kept so it can be hidden apart from the header.
    m_box = m_rows->parentWidget();
    connect(&m_container->mainContext(), &ModelContext::changed, this,
            &SettingsDiscoveredAgentsSection::scheduleRebuild);
    rebuild();
}

void SettingsDiscoveredAgentsSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The returned task is dropped on purpose: QCoro starts the coroutine at once and lets it
    // finish by itself.
    scan();
}

void SettingsDiscoveredAgentsSection::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The running scan is dropped; deleting the scanner ends its shell.
    ++m_generation;
    delete m_scanner.data();
}

QCoro::Task<> SettingsDiscoveredAgentsSection::scan() {
    Z_TRACE();
    QPointer<SettingsDiscoveredAgentsSection> self(this);
    // This run's number. If scan 3 is waiting when the section hides, the counter becomes 4, and
    // scan 3 finds the mismatch and leaves without touching the list.
    const int generation = ++m_generation;
    setScanning(true);
    // At most one scanner is kept; the QPointer is null if the last one is already gone, and
    // deleting null does nothing.
    delete m_scanner.data();
    auto* scanner = new AgentScanner(this);
    m_scanner = scanner;
    auto scanning = scanner->scan();
    std::vector<DetectedAgent> found = co_await std::move(scanning);
    // The null check comes first, because the generation can only be read from a living widget.
    if (!self || generation != self->m_generation)
        co_return;
    self->m_detected = std::move(found);
    self->setScanning(false);
    // Deleted later, not here, because the scanner may still be on the call stack that resumed
    // this coroutine.
    if (self->m_scanner)
        self->m_scanner->deleteLater();
    self->rebuild();
}

QCoro::Task<> SettingsDiscoveredAgentsSection::add(DetectedAgent detected) {
    Z_TRACE_D(QStringLiteral("add(_:)"));
    // An entry already being added is ignored, so it is not added twice.
    if (detected.isAdding)
        co_return;
    QPointer<SettingsDiscoveredAgentsSection> self(this);
    // Swaps the entry's button for a spinner before the wait begins.
    mark(detected, true);
    // A copy of the shared pointer in the coroutine's frame keeps the store alive even if the
    // section is destroyed during the wait.
    const std::shared_ptr<Persistence> container = m_container;
    try {
        AgentModelActor agents(container);
        auto adding = agents.addAgent(detected.type, detected.path);
        co_await adding;
    } catch (const std::exception& error) {
        // Not passed on: the code below must still run to take the spinner away.
        Z_LOG_ERROR(QStringLiteral("addAgent failed: ") + ErrorText::describe(error));
    }
    if (self) {
        // The listed entry was marked as adding above, so the copy gets the same flag to compare
        // equal in mark().
        DetectedAgent marked = detected;
        marked.isAdding = true;
        self->mark(marked, false);
    }
}

void SettingsDiscoveredAgentsSection::mark(const DetectedAgent& entry, bool adding) {
    // Only the entry as it stands: after a new scan nothing matches.
    bool changed = false;
    for (DetectedAgent& element : m_detected)
        if (element == entry) {
            element.isAdding = adding;
            changed = true;
        }
    if (changed)
        rebuild();
}

void SettingsDiscoveredAgentsSection::setScanning(bool scanning) {
    m_isScanning = scanning;
    m_indicator->setVisible(scanning);
    showSection();
}

// Asks isHidden(), not isVisible(): the latter is false for a box inside a hidden section, so a
// section once hidden would never show again.
void SettingsDiscoveredAgentsSection::showSection() {
    // A header with nothing under it once the scan is done reads as a fault.
    m_section->setVisible(m_isScanning || !m_box->isHidden());
}

// Several model changes before the event loop runs again lead to one rebuild.
void SettingsDiscoveredAgentsSection::scheduleRebuild() {
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QMetaObject::invokeMethod(this, &SettingsDiscoveredAgentsSection::rebuild, Qt::QueuedConnection);
}

void SettingsDiscoveredAgentsSection::rebuild() {
    m_rebuildPending = false;
    // Applies the current scan state to the spinner again without changing it.
    setScanning(m_isScanning);
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    std::vector<Agent*> agents;
    try {
        agents = AgentSettings::allAgents(m_container->mainContext());
    } catch (const StoreError& error) {
        Z_LOG_ERROR(QStringLiteral("reading agents failed: ") + error.description());
    }
    // m_detected keeps the full result and the filter runs on each rebuild, so a change in the
    // stored agents alters the offers without a new scan.
    const std::vector<DetectedAgent> offered = AgentSettings::suggestions(m_detected, agents);
    for (const DetectedAgent& entry : offered) {
        QWidget* trailing = nullptr;
        if (entry.isAdding) {
            trailing = SettingsSection::busyIndicator(QStringLiteral("agents.discovered.adding"));
        } else {
            auto* add = new QPushButton(QStringLiteral("Add"));
            add->setObjectName(QStringLiteral("agents.discovered.add"));
            // The entry is captured by value, since a later scan replaces the vector it comes
            // from.
            connect(add, &QPushButton::clicked, this, [this, entry] { this->add(entry); });
            trailing = add;
        }
        auto* row = new SettingsRow(SettingsRowIcon::asset(AgentTypes::iconName(entry.type)),
                                    AgentTypes::displayName(entry.type), entry.path,
                                    SettingsRow::Size::regular, SettingsRowSubtitleStyle::middle, trailing);
        row->setObjectName(QStringLiteral("agents.discovered.row"));
        row->setProperty("agentType", entry.id());
        m_rows->addWidget(row);
    }
    // Without suggestions the rows' box goes, and with the scan done the header too.
    m_box->setVisible(!offered.empty());
    showSection();
}
