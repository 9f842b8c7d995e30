#pragma once

// The context-menu entries of a conversation: "Rename" (when the row gives a
// rename action) and "Archive". Archiving saves the flag through the
// conversation store actor first; only once it is saved does the window move
// off the conversation (to the given successor, else the project's
// new-conversation page) and forget it in its history. A failed save is
// logged and shown, and the window stays where it is.
//
//   ConversationMenuItems items({conversationId, successor, onRename}, persistence, windowState, row);
//   items.addTo(menu);

#include "support/PersistentIdentifier.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class Persistence;
class QMenu;
class QWidget;
class WindowState;

class ConversationMenuItems : public QObject {
    Q_OBJECT
public:
    struct Target {
        PersistentIdentifier conversation;
        std::optional<PersistentIdentifier> conversationAfterArchive;
        std::function<void()> onRename; // absent hides "Rename"
    };
    ConversationMenuItems(Target target, std::shared_ptr<Persistence> persistence,
                          QPointer<WindowState> windowState, QWidget* parent);

    void addTo(QMenu& menu);
    // Completes once the archive has been saved (or has failed).
    QCoro::Task<> archive();

Q_SIGNALS:
    void archiveFailed(const QString& description);

private:
    Target m_target;
    std::shared_ptr<Persistence> m_persistence;
    QPointer<WindowState> m_windowState;
    QPointer<QWidget> m_parentWidget;
};
