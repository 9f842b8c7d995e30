#pragma once

// The detail page of one conversation: a toolbar with its title, creation
// time, the git changes item and the context-window meter; the transcript,
// built a moment after the page shows and kept at its end; and the input bar
// docked below it. PageUp, PageDown, Ctrl+Home and Ctrl+End scroll the
// transcript from the prompt as from the transcript. Links clicked in agent
// prose go to the file-link handler with the project's folder.
//
//   auto* page = new ConversationView(persistence->mainContext(), conversation->id(), windowState);
//   page->setInputBar(inputBar);              // docked under the transcript
//   page->setGitChangesItem(gitItem);         // first item of the toolbar's group
//   connect(runs, &…::activeConversationsChanged, page, &ConversationView::activeConversationsChanged);

#include "conversation/MessageFileLink.h"
#include "support/PersistentIdentifier.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>

class ContextWindowMeterToolbarItem;
class ElidedLabel;
class ModelContext;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
struct StoreChanges;
class TranscriptView;
class WindowState;

class ConversationView : public QWidget {
    Q_OBJECT
public:
    static constexpr int transcriptDelayMs = 80;

    ConversationView(ModelContext& context, PersistentIdentifier conversation, WindowState* windowState,
                     QWidget* parent = nullptr);
    ~ConversationView() override;

    const PersistentIdentifier& conversationId() const { return m_conversation; }
    // Null until the transcript has been built.
    TranscriptView* transcript() const { return m_transcript; }
    // Replaces the input bar's slot content (the page takes it).
    void setInputBar(QWidget* inputBar);
    // Puts the git changes item first in the toolbar's group (the page takes it).
    void setGitChangesItem(QWidget* item);
    // Opens files with their default application; tests pass their own.
    void setUrlOpener(MessageFileLink::UrlOpener opener) { m_opener = std::move(opener); }
    MessageFileLink::OpenResult openLink(const QString& href);
    // The text of the page's last store failure; empty while there is none.
    QString storeFailure() const;
    void showStoreFailure(const QString& text);

public Q_SLOTS:
    // The set of conversations with a run in flight changed: when this one
    // started or stopped, the transcript goes to its end.
    void activeConversationsChanged(const QSet<PersistentIdentifier>& before,
                                    const QSet<PersistentIdentifier>& after);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showTranscript();
    void readConversation();
    void guarded(const char* what, const std::function<void()>& body);

    ModelContext& m_context;
    PersistentIdentifier m_conversation;
    WindowState* m_windowState; // the hosting window's navigation state, owned by the window
    QLabel* m_failure = nullptr;
    ElidedLabel* m_title = nullptr;
    QLabel* m_created = nullptr;
    QHBoxLayout* m_toolbarGroup = nullptr;
    QWidget* m_gitSlot = nullptr;
    ContextWindowMeterToolbarItem* m_meter = nullptr;
    QVBoxLayout* m_transcriptArea = nullptr;
    TranscriptView* m_transcript = nullptr;
    QWidget* m_inputSlot = nullptr;
    MessageFileLink::UrlOpener m_opener;
};
