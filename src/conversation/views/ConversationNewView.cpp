/*
 * Builds the page shown for a project without an open conversation, on the shared
 * ConversationPageFrame. The project's name is read once, in the constructor, and a failed read
 * puts its message in the frame's failure line while the rest of the page is still built. The two
 * slots are kept so that the input bar and the git item can be set afterwards.
 */
#include "conversation/views/ConversationNewView.h"

#include "conversation/views/ConversationPageFrame.h"
#include "model/ModelContext.h"
#include "model/Project.h"
#include "shell/StoreGuard.h"
#include "support/Log.h"

#include <QLabel>
#include <QVBoxLayout>

ConversationNewView::ConversationNewView(ModelContext& context, PersistentIdentifier project, QWidget* parent)
    : QWidget(parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("conversation.newPage"));
    ConversationPageFrame frame = ConversationPageFrame::build(this);
    auto* title = ConversationPageFrame::toolbarLabel(this, QStringLiteral("conversation.title"), false);
    title->setText(tr("New Conversation"));
    auto* name = ConversationPageFrame::toolbarLabel(this, QStringLiteral("conversation.projectName"), true);
    // attempt() gives back a text only when the read failed. A project that is not found is no
    // failure here: the name just stays empty.
    if (const auto failure = StoreGuard::attempt("reading the project", [&] {
            if (auto* found = context.object<Project>(project))
                name->setText(found->name());
        })) {
        frame.failure->setText(*failure);
        frame.failure->show();
    }
    frame.titleBlock->parentWidget()->setContentsMargins(8, 0, 8, 0);
    frame.titleBlock->addWidget(title);
    frame.titleBlock->addWidget(name);
    // The stretch takes the free height, which pushes the hint down to just above the input bar.
    frame.content->addStretch(1);
    auto* hint = new QLabel(
        tr("A new conversation starts with the agent and model used last in this project; pick another in "
           "the bar below."),
        this);
    hint->setObjectName(QStringLiteral("conversation.newHint"));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    hint->setForegroundRole(QPalette::PlaceholderText);
    frame.content->addWidget(hint);
    m_inputSlot = frame.inputSlot;
    m_gitSlot = frame.gitSlot;
}

void ConversationNewView::setInputBar(QWidget* inputBar) {
    ConversationPageFrame::fill(m_inputSlot, inputBar);
}

void ConversationNewView::setGitChangesItem(QWidget* item) {
    ConversationPageFrame::fill(m_gitSlot, item);
}
