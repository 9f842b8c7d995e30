/*
 * Lists the tracked usage accounts and lets the user show them in one card, rename, reorder or
 * remove them. rebuild makes the rows from the store, and each store change schedules another
 * rebuild, so the actions write to the store and leave the rows alone. Selecting and renaming save
 * through the main context, while removing and reordering go through a model actor in coroutines
 * that nobody waits for. Rows, menus and dialogs carry identifiers instead of account pointers,
 * because an account may disappear while they are open.
 */
#include "settings/views/SettingsAgentUsageAccountsSection.h"

#include "model/AgentUsageAccountModelActor.h"
#include "model/AgentUsageWidget.h"
#include "model/AgentUsageWidgetAccount.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "settings/views/SettingsDragReorder.h"
#include "settings/views/SettingsRow.h"
#include "shell/views/SymbolIcon.h"
#include "store/StoreError.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString category = QStringLiteral("Settings");

// A free function with its own copies, so a removal under way does not depend on the section. No
// caller awaits it, hence the log as the only report of a failure.
QCoro::Task<> removeAccount(std::shared_ptr<Persistence> container, PersistentIdentifier id) {
    try {
        AgentUsageAccountModelActor actor(std::move(container));
        co_await actor.remove(id);
    } catch (const std::exception& error) {
        Z_LOG_ERROR_CAT(category,
                        QStringLiteral("removing a usage account failed: ") + ErrorText::describe(error));
    }
}

// Takes the complete list of identifiers in their new order, not just the moved one.
QCoro::Task<> reorderAccounts(std::shared_ptr<Persistence> container, QStringList identifiers) {
    try {
        AgentUsageAccountModelActor actor(std::move(container));
        co_await actor.reorder(identifiers);
    } catch (const std::exception& error) {
        Z_LOG_ERROR_CAT(category,
                        QStringLiteral("reordering usage accounts failed: ") + ErrorText::describe(error));
    }
}

// An unknown source gives an empty string, which subtitle leaves out.
QString signIn(const QString& sourceRaw) {
    if (sourceRaw == QLatin1String("cli"))
        return QStringLiteral("CLI sign-in");
    if (sourceRaw == QLatin1String("web"))
        return QStringLiteral("Web sign-in");
    if (sourceRaw == QLatin1String("manual"))
        return QStringLiteral("Added token");
    return {};
}

// None for a raw value that names no known type.
std::optional<AgentType> typeOf(const AgentUsageWidgetAccount& account) {
    return AgentTypes::fromRaw(account.typeRaw());
}

} // namespace

SettingsAgentUsageAccountsSection::SettingsAgentUsageAccountsSection(std::shared_ptr<Persistence> container,
                                                                     PersistentIdentifier widget,
                                                                     QWidget* parent)
    : SettingsSection(QStringLiteral("Accounts"), parent), m_container(std::move(container)),
      m_widget(widget) {
    setObjectName(QStringLiteral("usage.accounts"));
    // Later changes are gathered and queued, whereas the first rebuild runs directly so that the
    // section is filled when the constructor returns.
    connect(&m_container->mainContext(), &ModelContext::changed, this,
            &SettingsAgentUsageAccountsSection::scheduleRebuild);
    rebuild();
}

QString SettingsAgentUsageAccountsSection::subtitle(const AgentUsageWidgetAccount& account,
                                                    const std::vector<AgentUsageWidgetAccount*>& accounts) {
    const std::optional<AgentType> type = typeOf(account);
    // The count includes the account itself, hence more than 1. With two accounts of one type and
    // one of another, the first two show their workspace and the third does not. An account of
    // unknown type never counts as shared.
    const bool sharedType = type && std::count_if(accounts.begin(), accounts.end(), [&](const auto* other) {
                                        return typeOf(*other) == type;
                                    }) > 1;
    QStringList parts;
    const auto add = [&parts](const std::optional<QString>& part) {
        // Missing and empty parts are skipped, so no doubled separator appears: label "work", no
        // plan and source "cli" give "work · CLI sign-in".
        if (part && !part->isEmpty())
            parts << *part;
    };
    add(account.accountLabel());
    if (sharedType)
        add(account.workspaceLabel());
    add(account.planLabel());
    add(signIn(account.sourceRaw()));
    return parts.join(QStringLiteral(" · "));
}

// A StoreError passes through this and through account, so callers have to catch it, as those here
// do.
AgentUsageWidget* SettingsAgentUsageAccountsSection::widget() const {
    auto* found = m_container->mainContext().object<AgentUsageWidget>(m_widget);
    return found && !found->isDeleted() ? found : nullptr;
}

AgentUsageWidgetAccount* SettingsAgentUsageAccountsSection::account(const PersistentIdentifier& id) const {
    auto* found = m_container->mainContext().object<AgentUsageWidgetAccount>(id);
    return found && !found->isDeleted() ? found : nullptr;
}

bool SettingsAgentUsageAccountsSection::setSelected(bool selected, const PersistentIdentifier& id) {
    Z_TRACE();
    try {
        AgentUsageWidget* card = widget();
        AgentUsageWidgetAccount* picked = account(id);
        // False also covers a card or account that has gone, not only a failed save.
        if (!card || !picked)
            return false;
        std::vector<AgentUsageWidgetAccount*> links = card->accounts();
        const auto linked = [&id](const AgentUsageWidgetAccount* link) { return link->id() == id; };
        const bool found = std::any_of(links.begin(), links.end(), linked);
        // Already in the state asked for: nothing is saved, so no change signal follows. Selecting
        // an account that is linked already therefore cannot link it twice.
        if (found == selected)
            return false;
        // The edit is made on a copy of the links and written back as a whole by setAccounts; a
        // newly shown account goes to the end.
        if (selected)
            links.push_back(picked);
        else
            std::erase_if(links, linked);
        card->setAccounts(links);
        m_container->mainContext().save();
        return true;
    } catch (const StoreError& error) {
        Z_LOG_ERROR_CAT(category, QStringLiteral("picking a usage account failed: ") + error.description());
        return false;
    }
}

void SettingsAgentUsageAccountsSection::setName(const std::optional<QString>& name,
                                                const PersistentIdentifier& id) {
    Z_TRACE();
    try {
        AgentUsageWidgetAccount* renamed = account(id);
        // The account may have been removed while the rename dialog was open.
        if (!renamed)
            return;
        renamed->setName(name);
        m_container->mainContext().save();
    } catch (const StoreError& error) {
        Z_LOG_ERROR_CAT(category, QStringLiteral("renaming a usage account failed: ") + error.description());
    }
}

void SettingsAgentUsageAccountsSection::remove(const PersistentIdentifier& id) {
    Z_TRACE();
    // Returns before the removal is done; the row stays until the store reports a change.
    removeAccount(m_container, id);
}

bool SettingsAgentUsageAccountsSection::move(const std::optional<QString>& dropped, const QString& target) {
    Z_TRACE();
    // m_identifiers holds the order on screen since the last rebuild. A drop without an identifier
    // is passed on as an empty one, and no resulting order means nothing is moved.
    const std::optional<QStringList> order =
        SettingsDragReorder::moved(m_identifiers, dropped.value_or(QString()), target);
    if (!order)
        return false;
    reorderAccounts(m_container, *order);
    // True means that the reordering was started, not that it was stored.
    return true;
}

QDialog* SettingsAgentUsageAccountsSection::startRename(const PersistentIdentifier& id) {
    Z_TRACE();
    // Stays null when the read fails, so a failed read and a missing account both give the caller
    // no dialog.
    const AgentUsageWidgetAccount* renamed = nullptr;
    try {
        renamed = account(id);
    } catch (const StoreError& error) {
        Z_LOG_ERROR(QStringLiteral("reading a usage account failed: ") + error.description());
    }
    if (!renamed)
        return nullptr;
    const QString defaultTitle = renamed->agentDisplayName();
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("usage.renameDialog"));
    dialog->setWindowTitle(QStringLiteral("Rename account"));
    auto* column = new QVBoxLayout(dialog);
    auto* title = new QLabel(QStringLiteral("Rename account"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    auto* message =
        new QLabel(QStringLiteral("Leave this empty to call it ") + defaultTitle + QStringLiteral("."));
    // Keeps a title that contains markup characters from being read as rich text.
    message->setTextFormat(Qt::PlainText);
    column->addWidget(message);
    // Only a name of the account's own is filled in. If it shows as the default title, the field
    // starts empty with that title as the placeholder, so confirming at once does not turn the
    // default into a custom name.
    auto* field = new QLineEdit(renamed->displayName() != defaultTitle ? renamed->displayName() : QString());
    field->setObjectName(QStringLiteral("usage.renameField"));
    field->setPlaceholderText(defaultTitle);
    column->addWidget(field);
    auto* buttons = new QDialogButtonBox;
    QPushButton* rename = buttons->addButton(QStringLiteral("Rename"), QDialogButtonBox::AcceptRole);
    rename->setObjectName(QStringLiteral("usage.renameConfirm"));
    rename->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("usage.renameCancel"));
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The identifier is captured, and setName looks the account up again at confirmation. A field
    // left empty or holding only spaces passes an empty string, not none.
    connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog, field, id] {
        setName(field->text().trimmed(), id);
        dialog->accept();
    });
    dialog->open();
    // The dialog deletes itself when closed, so the pointer is good only until then.
    return dialog;
}

QMessageBox* SettingsAgentUsageAccountsSection::confirmRemoval(const PersistentIdentifier& id) {
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("usage.removeConfirmation"));
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Stop tracking this account?"));
    box->setText(QStringLiteral("Stop tracking this account?"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(
        QStringLiteral("Zorvan stops reading its usage. The sign-in itself is untouched — you "
                       "can add it again at any time."));
    QPushButton* confirm = box->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("usage.removeConfirm"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("usage.removeCancel"));
    // Enter keeps the account.
    box->setDefaultButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    // The signal comes for either button, so the clicked one is compared; anything but Remove
    // leaves the account as it is.
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm, id](QAbstractButton* button) {
        if (button == confirm)
            remove(id);
    });
    box->open();
    return box;
}

void SettingsAgentUsageAccountsSection::scheduleRebuild() {
    // Several changes before the event loop runs again lead to one rebuild: the first queues it,
    // the others return here.
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    // Queued also because rebuild deletes the rows. A checkbox that saves through setSelected
    // would otherwise be deleted while its own signal is still being handled.
    QMetaObject::invokeMethod(this, &SettingsAgentUsageAccountsSection::rebuild, Qt::QueuedConnection);
}

void SettingsAgentUsageAccountsSection::rebuild() {
    // Reset first, so that a change arriving from here on queues another rebuild.
    m_rebuildPending = false;
    // Taking an item out of the layout deletes neither it nor its widget, so both are deleted by
    // hand. The loop ends when takeAt finds no item and returns null.
    while (QLayoutItem* item = body()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_identifiers.clear();
    std::vector<AgentUsageWidgetAccount*> accounts;
    QList<PersistentIdentifier> selected;
    try {
        accounts = m_container->mainContext().fetch<AgentUsageWidgetAccount>();
        if (const AgentUsageWidget* card = widget())
            for (const AgentUsageWidgetAccount* link : card->accounts())
                selected << link->id();
    } catch (const StoreError& error) {
        Z_LOG_ERROR(QStringLiteral("reading usage accounts failed: ") + error.description());
    }
    // Sorts by order, then by creation time: (1, 5), (0, 9), (0, 7) become (0, 7), (0, 9), (1, 5).
    // Accounts equal in both keep the order they were fetched in.
    std::stable_sort(accounts.begin(), accounts.end(), [](const auto* a, const auto* b) {
        return std::pair(a->order(), a->createdAt()) < std::pair(b->order(), b->createdAt());
    });
    for (const AgentUsageWidgetAccount* account : accounts) {
        const PersistentIdentifier id = account->id();
        const QString identifier = account->identifier();
        // Appended in the sorted order, which makes this list match the rows that move works on.
        m_identifiers << identifier;

        auto* trailing = new QWidget;
        auto* controls = new QHBoxLayout(trailing);
        controls->setContentsMargins(0, 0, 0, 0);
        controls->setSpacing(5);
        auto* trash = new QToolButton;
        trash->setObjectName(QStringLiteral("usage.account.remove"));
        trash->setText(QStringLiteral("Remove"));
        trash->setIcon(SymbolIcon::icon(QStringLiteral("trash")));
        trash->setToolButtonStyle(Qt::ToolButtonIconOnly);
        trash->setAutoRaise(true);
        trash->setToolTip(QStringLiteral("Stop reading this account's usage"));
        connect(trash, &QToolButton::clicked, this, [this, id] { confirmRemoval(id); });
        controls->addWidget(trash);
        auto* show = new QCheckBox;
        show->setObjectName(QStringLiteral("usage.account.show"));
        show->setAccessibleName(QStringLiteral("Show in this card"));
        show->setToolTip(QStringLiteral("Show in this card"));
        // Set before toggled is connected, so that filling in the stored state does not write it
        // back.
        show->setChecked(selected.contains(id));
        connect(show, &QCheckBox::toggled, this, [this, id](bool on) { setSelected(on, id); });
        controls->addWidget(show);

        auto* row = new SettingsRow(SettingsRowIcon::asset(account->agentIconName()), account->displayName(),
                                    subtitle(*account, accounts), SettingsRow::Size::compact,
                                    SettingsRowSubtitleStyle::tail, trailing);
        row->setObjectName(QStringLiteral("usage.account"));
        row->setProperty("identifier", identifier);
        row->setContextMenuPolicy(Qt::CustomContextMenu);
        // exec holds this handler until the menu closes. The actions capture the identifier, so
        // they do not rely on the row or the account.
        connect(row, &QWidget::customContextMenuRequested, this, [this, row, id](const QPoint& at) {
            QMenu menu;
            menu.addAction(QStringLiteral("Rename…"), this, [this, id] { startRename(id); });
            menu.addAction(QStringLiteral("Remove"), this, [this, id] { confirmRemoval(id); });
            menu.exec(row->mapToGlobal(at));
        });
        // This row is the target of the drop, and the identifier handed in belongs to the row that
        // was dragged.
        SettingsDragReorder::attach(
            row, identifier, [this, identifier](const QString& dropped) { move(dropped, identifier); });
        body()->addWidget(row);
    }
    if (accounts.empty()) {
        auto* none = new QLabel(QStringLiteral("No accounts yet."));
        none->setObjectName(QStringLiteral("usage.accounts.empty"));
        SettingsRow::makeSecondary(none);
        body()->addWidget(none);
    }
}
