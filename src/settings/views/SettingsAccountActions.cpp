/*
 * Builds the closing section of an integration's page and makes the store writes behind it. The
 * section holds no account: a confirmed removal only emits removeConfirmed, and removeAccount,
 * saveEnabled and showTestOutcome are handed what they work on by their caller. Both writes change
 * the context first and save it second, and a StoreError is caught here rather than passed on. A
 * removal that saves also clears the error caption and takes the page off its stack.
 */
#include "settings/views/SettingsAccountActions.h"

#include "model/Integration.h"
#include "model/ModelContext.h"
#include "settings/views/SettingsConnectionTest.h"
#include "settings/views/SettingsPageStack.h"
#include "shell/views/AlertWidth.h"
#include "shell/views/ErrorCaption.h"
#include "store/StoreError.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

SettingsAccountActions::SettingsAccountActions(const QString& prefix, const QString& removalMessage,
                                               QWidget* parent)
    : SettingsSection(QString(), parent), m_prefix(prefix), m_removalMessage(removalMessage) {
    setObjectName(prefix + QStringLiteral(".actions"));
    m_test = new SettingsConnectionTest(prefix);
    body()->addWidget(m_test);
    QPushButton* remove = SettingsSection::destructiveButton(QStringLiteral("Remove Integration"),
                                                             prefix + QStringLiteral(".remove"));
    connect(remove, &QPushButton::clicked, this, &SettingsAccountActions::confirmRemoval);
    body()->addWidget(remove);
    m_removeError = new ErrorCaption;
    m_removeError->setObjectName(prefix + QStringLiteral(".remove.error"));
    body()->addWidget(m_removeError);
}

QMessageBox* SettingsAccountActions::confirmRemoval() {
    Z_TRACE();
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Remove this integration?"),
                                QStringLiteral("Remove this integration?"), QMessageBox::NoButton, this);
    box->setObjectName(m_prefix + QStringLiteral(".removeConfirmation"));
    AlertWidth::apply(box);
    box->setInformativeText(m_removalMessage);
    QPushButton* remove = box->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    remove->setObjectName(m_prefix + QStringLiteral(".removeConfirmation.remove"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(m_prefix + QStringLiteral(".removeConfirmation.cancel"));
    // Cancel is the default, so pressing Enter in the open box does not remove anything.
    box->setDefaultButton(cancel);
    // open() returns at once and the box deletes itself when closed, so the returned pointer is
    // good only while the box is open.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Tied to this one button: Cancel or closing the box emits nothing.
    connect(remove, &QPushButton::clicked, this, &SettingsAccountActions::removeConfirmed);
    box->open();
    return box;
}

bool SettingsAccountActions::saveEnabled(ModelContext& context, Integration& account, bool on) {
    Z_TRACE_FREE();
    try {
        account.setEnabled(on);
        context.save();
        return true;
    } catch (const StoreError& error) {
        Z_LOG_ERROR(QStringLiteral("saving integration failed: ") + error.description());
        return false;
    }
}

void SettingsAccountActions::removeAccount(ModelContext& context, Integration& account, QWidget* page) {
    Z_TRACE();
    try {
        // If this throws, the save is skipped and the same handler reports it.
        context.remove(&account);
        context.save();
    } catch (const StoreError& error) {
        // The account is still stored: the page stays and says why.
        Z_LOG_ERROR(QStringLiteral("removing integration failed: ") + error.description());
        m_removeError->setError(ErrorText::describe(error));
        return;
    }
    // Clears the message of an earlier failed try before the page is left.
    m_removeError->setError(std::nullopt);
    if (auto* stack = SettingsPageStack::of(page))
        stack->popTo(page);
}

// The name is used only when there is no failure, so a failing caller may pass an empty one.
void SettingsAccountActions::showTestOutcome(const std::optional<QString>& failure, const QString& name) {
    if (failure)
        m_test->showState(SettingsConnectionTest::State::failure, *failure);
    else
        m_test->showState(SettingsConnectionTest::State::success, QStringLiteral("Connected as ") + name);
}
