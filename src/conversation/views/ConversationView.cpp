/*
 * Runs the page of one conversation: its title, date and usage meter, its transcript and its input
 * bar. The constructor fills the header at once and leaves the transcript to a timer, so methods
 * that use m_transcript must expect it to be null at first. Later store changes to this
 * conversation read the header again. Store reads made here go through guarded(), which turns a
 * failure into the page's failure line, where the transcript's own failures also arrive. Paging
 * keys pressed in the prompt are caught by an event filter and sent to the transcript.
 */
#include "conversation/views/ConversationView.h"

#include "shell/views/ElidedLabel.h"

#include "conversation/TranscriptModel.h"
#include "conversation/TranscriptText.h"
#include "conversation/views/ContextWindowMeterToolbarItem.h"
#include "conversation/views/ConversationPageFrame.h"
#include "conversation/views/PromptEditor.h"
#include "conversation/views/TranscriptView.h"
#include "model/Conversation.h"
#include "model/ModelContext.h"
#include "model/Project.h"
#include "shell/StoreGuard.h"
#include "shell/views/Typography.h"
#include "support/DateText.h"
#include "support/FreeHeap.h"
#include "support/Log.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

ConversationView::ConversationView(ModelContext& context, PersistentIdentifier conversation,
                                   WindowState* windowState, QWidget* parent)
    : QWidget(parent), m_context(context), m_conversation(std::move(conversation)),
      m_windowState(windowState), m_opener([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
    // Reads the member, because the parameter has already been moved from.
    Z_TRACE_D(m_conversation.toText());
    setObjectName(QStringLiteral("conversation.page"));
    ConversationPageFrame frame = ConversationPageFrame::build(this);
    // A title wider than the toolbar's room ends with "…", whatever its scripts.
    m_title = new ElidedLabel(QString(), this);
    m_title->setObjectName(QStringLiteral("conversation.title"));
    m_created = ConversationPageFrame::toolbarLabel(this, QStringLiteral("conversation.createdAt"), true);
    m_created->setWordWrap(true);
    frame.titleBlock->addWidget(m_title);
    frame.titleBlock->addWidget(m_created);
    m_toolbarGroup = frame.toolbarGroup;
    m_gitSlot = frame.gitSlot;
    m_meter = new ContextWindowMeterToolbarItem(this);
    m_meter->setContentsMargins(10, 0, 10, 0);
    m_toolbarGroup->addWidget(m_meter);
    m_transcriptArea = frame.content;
    m_transcriptArea->addStretch(1); // empty until the transcript is built
    m_inputSlot = frame.inputSlot;
    m_failure = frame.failure;

    guarded("reading the conversation", [this] { readConversation(); });
    // The context reports changes to other objects as well, so only those that list this
    // conversation cause a new read.
    connect(&m_context, &ModelContext::changed, this, [this](const StoreChanges& changes) {
        if (changes.updated.contains(m_conversation))
            guarded("reading the conversation", [this] { readConversation(); });
    });
    // The page lays out first; the transcript's rows follow.
    QTimer::singleShot(transcriptDelayMs, this, &ConversationView::showTranscript);
}

// The timer is bound to qApp because one bound to the page would be cancelled with it. A delay of
// 0 fires on a later pass of the event loop, when the destructor has finished.
ConversationView::~ConversationView() {
    // Its rows go with it (they keep nothing loaded in the store's context);
    // what they built was freed into the heap, whose pages go back once the
    // page has gone.
    QTimer::singleShot(0, qApp, &FreeHeap::release);
}

// Runs `body` and shows its failure, if any. A success does not clear the line, so an earlier
// message stays until another text replaces it.
void ConversationView::guarded(const char* what, const std::function<void()>& body) {
    if (const auto failure = StoreGuard::attempt(what, body))
        showStoreFailure(*failure);
}

// An empty text hides the line.
void ConversationView::showStoreFailure(const QString& text) {
    m_failure->setText(text);
    m_failure->setVisible(!text.isEmpty());
}

QString ConversationView::storeFailure() const {
    return m_failure->text();
}

void ConversationView::readConversation() {
    Z_TRACE();
    auto* conversation = m_context.object<Conversation>(m_conversation);
    // A conversation that is not found leaves the header as it was.
    if (!conversation)
        return;
    m_title->setFullText(TranscriptText::titleLine(conversation->displayTitle()));
    m_created->setText(
        DateText::format(conversation->createdAt(), DateText::Style::brief, DateText::Style::brief));
    m_meter->setUsage(conversation->lastUsedTokens(), conversation->lastMaxTokens());
}

// Called by the constructor's timer, which is dropped if the page is destroyed first. A second
// call returns early, so the page gets one model and one view.
void ConversationView::showTranscript() {
    Z_TRACE();
    if (m_transcript)
        return;
    auto* model = new TranscriptModel(m_context, m_conversation, this);
    // The model may already have failed while being constructed, before its signal could be
    // connected, so its stored failure is asked for first.
    if (!model->failure().isEmpty())
        showStoreFailure(model->failure());
    connect(model, &TranscriptModel::storeFailed, this, &ConversationView::showStoreFailure);
    m_transcript = new TranscriptView(m_context, model, this);
    connect(m_transcript, &TranscriptView::linkActivated, this, &ConversationView::openLink);
    connect(m_transcript, &TranscriptView::storeFailed, this, &ConversationView::showStoreFailure);
    // Removes the constructor's stretch, which would otherwise claim the height the transcript
    // needs. The item holds no widget, so deleting it is enough.
    while (QLayoutItem* spacer = m_transcriptArea->takeAt(0))
        delete spacer;
    m_transcriptArea->addWidget(m_transcript);
}

// The bar must not be null and must already contain its prompt: only editors that exist at this
// call get the filter.
void ConversationView::setInputBar(QWidget* inputBar) {
    ConversationPageFrame::fill(m_inputSlot, inputBar);
    // The transcript's keys reach it from the prompt.
    for (PromptEditor* editor : inputBar->findChildren<PromptEditor*>())
        editor->installEventFilter(this);
}

bool ConversationView::eventFilter(QObject* watched, QEvent* event) {
    // Until the transcript exists, keys go to the prompt as usual. The type check also has to come
    // before the cast to QKeyEvent below.
    if (event->type() != QEvent::KeyPress || !m_transcript)
        return QWidget::eventFilter(watched, event);
    auto* editor = qobject_cast<PromptEditor*>(watched);
    auto* key = static_cast<QKeyEvent*>(event);
    if (!editor || !TranscriptView::movesThroughTranscript(key))
        return QWidget::eventFilter(watched, event);
    // A page up or down always moves the transcript: the prompt shows two
    // lines. Ctrl+Home and Ctrl+End are the prompt's while it holds several
    // lines, where they move its caret further than Home and End.
    const QTextDocument* text = editor->document();
    // A block is a paragraph, so one long paragraph that wraps counts as a single block and its
    // layout has to be asked for lines. One wrapped over two lines counts as several: Ctrl+Home
    // then stays with the prompt, while Page Up still scrolls the transcript.
    const bool severalLines = text->blockCount() > 1 ||
                              (text->firstBlock().layout() && text->firstBlock().layout()->lineCount() > 1);
    const bool paging =
        key->matches(QKeySequence::MoveToPreviousPage) || key->matches(QKeySequence::MoveToNextPage);
    if (!paging && severalLines)
        return QWidget::eventFilter(watched, event);
    m_transcript->scrollByKey(key);
    // Returning true ends the event here, so the prompt's caret does not move as well.
    return true;
}

void ConversationView::setGitChangesItem(QWidget* item) {
    ConversationPageFrame::fill(m_gitSlot, item);
}

// Opens a link relative to the project's folder. `root` stays empty when the conversation or its
// project is missing or the read fails; the link is still passed on, and open() gets no folder.
MessageFileLink::OpenResult ConversationView::openLink(const QString& href) {
    Z_TRACE();
    std::optional<QString> root;
    guarded("reading the project of a link", [&] {
        if (auto* conversation = m_context.object<Conversation>(m_conversation))
            if (Project* project = conversation->project())
                root = project->path().toLocalFile();
    });
    const MessageFileLink::OpenResult result = MessageFileLink::open(href, root, m_opener);
    // Web and mail links are the desktop's to open.
    if (result == MessageFileLink::OpenResult::systemAction)
        m_opener(QUrl(href));
    return result;
}

void ConversationView::activeConversationsChanged(const QSet<PersistentIdentifier>& before,
                                                  const QSet<PersistentIdentifier>& after) {
    Z_TRACE();
    // Only a change in this conversation's own membership counts, in either direction: going from
    // {B} to {A, B} scrolls the page of A but not that of B. Without a transcript there is nothing
    // to scroll.
    if (before.contains(m_conversation) != after.contains(m_conversation) && m_transcript)
        m_transcript->scrollToEnd();
}
