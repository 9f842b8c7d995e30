/*
 * Lists stored integrations as clickable rows, offers the kinds that can be added, and opens
 * detail pages on a page stack. The rows are never patched: a change in the main context queues
 * one rebuild, which deletes them and reads the store again. Rows carry an identifier rather than
 * an object, so detailView looks the integration up at the moment of the click and falls back to a
 * short note when it cannot show it. The container must not be null, since the constructor already
 * reads from it.
 */
#include "settings/views/SettingsIntegrationsView.h"

#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "settings/views/AddGithubIntegrationSheet.h"
#include "settings/views/AddLinearIntegrationSheet.h"
#include "settings/views/GithubIntegrationDetailView.h"
#include "settings/views/LinearIntegrationDetailView.h"
#include "settings/views/SettingsLinkRow.h"
#include "settings/views/SettingsPageStack.h"
#include "settings/views/SettingsRow.h"
#include "settings/views/SettingsRowBadge.h"
#include "settings/views/SettingsSection.h"
#include "store/StoreError.h"
#include "support/GithubHost.h"
#include "support/Log.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Makes the dimmed one-line label used both inside the list and in place of a detail page. Plain
// text keeps markup characters in a name or kind from being interpreted.
QLabel* secondaryNote(const QString& text, const QString& name) {
    auto* note = new QLabel(text);
    note->setObjectName(name);
    note->setTextFormat(Qt::PlainText);
    SettingsRow::makeSecondary(note);
    return note;
}

// An integration can hold a kind this program does not recognise; kind() is then empty and the
// caller's wording is used instead of the stored string.
QString knownKindOr(const Integration& integration, const QString& otherwise) {
    return integration.kind() ? integration.kindString() : otherwise;
}

// A kind that can be added: the whole row is one flat button.
QPushButton* availableRow(IntegrationType kind) {
    // The raw value serves as the icon's asset name and as the end of the object name, so a kind
    // needs an asset under exactly that name.
    const QString raw = IntegrationTypes::rawValue(kind);
    // Anything but github is labelled Linear, and openAdd makes the same two-way choice, so a
    // further kind needs a branch in both places.
    QPushButton* button = SettingsRow::addButton(SettingsRowIcon::asset(raw), kind == IntegrationType::github
                                                                                  ? QStringLiteral("GitHub")
                                                                                  : QStringLiteral("Linear"));
    button->setObjectName(QStringLiteral("integrations.available.") + raw);
    return button;
}

} // namespace

SettingsIntegrationsView::SettingsIntegrationsView(std::shared_ptr<Persistence> container, QWidget* parent)
    : QWidget(parent), m_container(std::move(container)) {
    Z_TRACE();
    setObjectName(QStringLiteral("settings.integrations"));
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setSpacing(18);

    auto* configured = new SettingsSection(QStringLiteral("Configured integrations"));
    configured->setObjectName(QStringLiteral("integrations.configured"));
    // The section's body layout is kept because rebuild empties and refills it; it has to be set
    // before the first rebuild below.
    m_rows = configured->body();
    column->addWidget(configured);

    auto* available = new SettingsSection(QStringLiteral("Available integrations"));
    available->setObjectName(QStringLiteral("integrations.available"));
    for (IntegrationType kind : IntegrationTypes::all) {
        QPushButton* row = availableRow(kind);
        connect(row, &QPushButton::clicked, this, [this, kind] { openAdd(kind); });
        available->body()->addWidget(row);
    }
    column->addWidget(available);
    column->addStretch(1);

    m_stack = new SettingsPageStack(SettingsSection::scrolling(form, QStringLiteral("integrations.form")));
    SettingsSection::fill(this, m_stack);

    // Connected before the first fill. Later changes go through scheduleRebuild, while the
    // constructor fills the list directly so that it is complete when first shown.
    connect(&m_container->mainContext(), &ModelContext::changed, this,
            &SettingsIntegrationsView::scheduleRebuild);
    rebuild();
}

QString SettingsIntegrationsView::subtitle(const Integration& integration) {
    // The concrete class decides, not the kind string, because the host and the e-mail exist only
    // on the subclasses. An object of neither class gives its kind, or an empty subtitle when the
    // kind is unknown.
    if (const auto* github = dynamic_cast<const GithubIntegration*>(&integration))
        return QStringLiteral("GitHub · ") + GithubHost::text(github->host());
    if (const auto* linear = dynamic_cast<const LinearIntegration*>(&integration))
        return QStringLiteral("Linear · ") + linear->userEmail();
    return knownKindOr(integration, QString());
}

void SettingsIntegrationsView::openAdd(IntegrationType kind) {
    Z_TRACE();
    // The cast gives both branches of the conditional a common type, which two unrelated sheet
    // pointers would not have.
    QDialog* sheet = kind == IntegrationType::github
                         ? static_cast<QDialog*>(new AddGithubIntegrationSheet(m_container, this))
                         : new AddLinearIntegrationSheet(m_container, this);
    // Each call makes a new sheet, so a closed one has to delete itself or it would stay as a
    // hidden child until the pane goes.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

void SettingsIntegrationsView::openIntegration(const PersistentIdentifier& id) {
    Z_TRACE();
    QWidget* page = detailView(id);
    QString title;
    // Only the two detail views supply a title; the fallback notes are pushed with an empty one.
    if (auto* linear = qobject_cast<LinearIntegrationDetailView*>(page))
        title = linear->title();
    else if (auto* github = qobject_cast<GithubIntegrationDetailView*>(page))
        title = github->title();
    m_stack->push(page, title);
}

QWidget* SettingsIntegrationsView::detailView(const PersistentIdentifier& id) {
    Z_TRACE();
    // Stays null when the read throws, so a failed read and a missing integration end in the same
    // note.
    Integration* integration = nullptr;
    try {
        integration = m_container->mainContext().object<Integration>(id);
    } catch (const StoreError& error) {
        Z_LOG_ERROR(QStringLiteral("reading integration failed: ") + error.description());
    }
    if (!integration || integration->isDeleted())
        return secondaryNote(QStringLiteral("Integration not found."),
                             QStringLiteral("integrations.notFound"));
    // The page is given the identifier rather than the object just read, which serves here only to
    // choose the class of page.
    if (dynamic_cast<LinearIntegration*>(integration))
        return new LinearIntegrationDetailView(m_container, id);
    if (dynamic_cast<GithubIntegration*>(integration))
        return new GithubIntegrationDetailView(m_container, id);
    return secondaryNote(QStringLiteral("No detail view for ") +
                             knownKindOr(*integration, QStringLiteral("integration")) + QStringLiteral("."),
                         QStringLiteral("integrations.noDetail"));
}

void SettingsIntegrationsView::scheduleRebuild() {
    // Collapses a burst of changes: if five arrive before the event loop runs again, the first
    // queues a rebuild and the other four return here.
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    // Queued, so the rows are not deleted inside the emission of the change signal. Qt drops the
    // call if the view is destroyed first.
    QMetaObject::invokeMethod(this, &SettingsIntegrationsView::rebuild, Qt::QueuedConnection);
}

void SettingsIntegrationsView::rebuild() {
    // Cleared before the read, so a change signalled from here on queues another rebuild instead
    // of being lost.
    m_rebuildPending = false;
    // Taking an item out of a layout hands over the item but does not delete its widget, so both
    // are deleted. Index 0 is taken each time because the remaining items move up.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    std::vector<Integration*> integrations;
    try {
        integrations =
            m_container->mainContext().fetch<Integration>({QString(), {}, QStringLiteral("created_at, id")});
    } catch (const StoreError& error) {
        Z_LOG_ERROR(QStringLiteral("reading integrations failed: ") + error.description());
    }
    for (const Integration* integration : integrations) {
        // An unrecognised kind has no asset to name, so it gets a generic symbol.
        const SettingsRowIcon icon = integration->kind()
                                         ? SettingsRowIcon::asset(integration->kindString())
                                         : SettingsRowIcon::symbol(QStringLiteral("puzzlepiece.extension"));
        auto* row = new SettingsLinkRow(new SettingsRow(
            icon, integration->displayName(), subtitle(*integration), SettingsRow::Size::regular,
            SettingsRowSubtitleStyle::tail,
            integration->enabled() ? nullptr : new SettingsRowBadge(QStringLiteral("Disabled"))));
        row->setObjectName(QStringLiteral("integrations.row"));
        row->setProperty("integrationId", integration->uid());
        // Copied for the lambda: the object may be gone by the time the row is clicked, the
        // identifier stays usable.
        const PersistentIdentifier id = integration->id();
        connect(row, &SettingsLinkRow::activated, this, [this, id] { openIntegration(id); });
        m_rows->addWidget(row);
    }
    if (integrations.empty())
        m_rows->addWidget(secondaryNote(QStringLiteral("No integrations configured"),
                                        QStringLiteral("integrations.empty")));
}
