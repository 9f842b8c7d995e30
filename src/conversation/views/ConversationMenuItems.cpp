/*
 * Adds a conversation's actions to a menu and carries out archiving as a coroutine. addTo() wires
 * the entries; archive() saves through the store actor, then either tells the window or reports
 * the failure by log, signal and message box. Since the menu, the window and the parent widget can
 * each go during the save, everything used after the wait is a copy or a guarded pointer taken
 * beforehand.
 */
#include "conversation/views/ConversationMenuItems.h"

#include "model/ConversationModelActor.h"
#include "shell/ConfigStore.h"
#include "shell/WindowState.h"
#include "shell/views/AlertWidth.h"
#include "shell/views/SymbolIcon.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QWidget>

ConversationMenuItems::ConversationMenuItems(Target target, std::shared_ptr<Persistence> persistence,
                                             QPointer<WindowState> windowState, QWidget* parent)
    : QObject(parent), m_target(std::move(target)), m_persistence(std::move(persistence)),
      m_windowState(std::move(windowState)), m_parentWidget(parent) {}

void ConversationMenuItems::addTo(QMenu& menu) {
    Z_TRACE();
    if (m_target.onRename) {
        QAction* rename = menu.addAction(SymbolIcon::icon(QStringLiteral("pencil")), tr("Rename"));
        rename->setObjectName(QStringLiteral("conversation.menu.rename"));
        // The action holds its own copy of the callback, so it does not read m_target when
        // triggered.
        connect(rename, &QAction::triggered, this, [onRename = m_target.onRename] { onRename(); });
    }
    QAction* archiving = menu.addAction(SymbolIcon::icon(QStringLiteral("archivebox")), tr("Archive"));
    archiving->setObjectName(QStringLiteral("conversation.menu.archive"));
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
    // being awaited.
    connect(archiving, &QAction::triggered, this, [this] { archive(); });
}

QCoro::Task<> ConversationMenuItems::archive() {
    Z_TRACE();
    QPointer<ConversationMenuItems> self(this);
    // The menu may close (and this object go) while the store works.
    const Target target = m_target;
    // Members must not be read after the co_await, because this object may be gone by then; these
    // locals live in the coroutine's frame instead.
    const QPointer<WindowState> windowState = m_windowState;
    const QPointer<QWidget> parentWidget = m_parentWidget;
    try {
        ConversationModelActor conversations(m_persistence);
        auto archiving = conversations.archiveConversation(target.conversation);
        co_await archiving;
    } catch (const std::exception& error) {
        const QString description = ErrorText::describe(error);
        Z_LOG_ERROR(QStringLiteral("failed to archive conversation ") + target.conversation.toText() +
                    QStringLiteral(": ") + description);
        // Each receiver is checked separately: with this object gone the box can still appear, and
        // with the parent widget gone the failure is still logged. tr() is static, so it needs no
        // living object.
        if (self)
            Q_EMIT self->archiveFailed(description);
        if (parentWidget) {
            auto* box =
                new QMessageBox(QMessageBox::Warning, tr("Archive"),
                                tr("The conversation could not be archived."), QMessageBox::Ok, parentWidget);
            box->setObjectName(QStringLiteral("conversation.menu.archiveError"));
            AlertWidth::apply(box);
            box->setInformativeText(description);
            // open() returns at once instead of waiting for an answer, so the box has to delete
            // itself when closed.
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
        co_return;
    }
    if (windowState)
        windowState->conversationWasArchived(target.conversation, target.conversationAfterArchive);
}
