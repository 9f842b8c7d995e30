#pragma once

#include "support/PersistentIdentifier.h"

#include <QWidget>

class ModelContext;

// The page of a project before its first conversation: an empty area above
// the input bar, "New Conversation" and the project's name in the toolbar.
class ConversationNewView : public QWidget {
    Q_OBJECT
public:
    ConversationNewView(ModelContext& context, PersistentIdentifier project, QWidget* parent = nullptr);
    void setInputBar(QWidget* inputBar);
    void setGitChangesItem(QWidget* item);

private:
    QWidget* m_inputSlot = nullptr;
    QWidget* m_gitSlot = nullptr;
};
