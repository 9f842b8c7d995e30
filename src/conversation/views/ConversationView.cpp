#include "conversation/views/ConversationView.h"

#include "conversation/TranscriptModel.h"
#include "conversation/TranscriptText.h"
#include "conversation/views/ContextWindowMeterToolbarItem.h"
#include "conversation/views/TranscriptView.h"
#include "model/Conversation.h"
#include "model/ModelContext.h"
#include "model/Project.h"
#include "shell/StoreGuard.h"
#include "shell/views/Typography.h"
#include "support/Log.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QWidget* slot(QWidget* parent, const QString& name) {
    auto* holder = new QWidget(parent);
    holder->setObjectName(name);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    return holder;
}

void fill(QWidget* slot, QWidget* content) {
    while (QLayoutItem* old = slot->layout()->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    if (content)
        slot->layout()->addWidget(content);
}

QLabel* toolbarLabel(QWidget* parent, const QString& name, bool footnote) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    if (footnote) {
        label->setFont(Typography::sized(label->font(), Typography::footnote));
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    return label;
}

// The frame both pages share: toolbar, a failure line, content area, input bar slot.
struct PageFrame {
    QLabel* failure;
    QVBoxLayout* titleBlock;
    QHBoxLayout* toolbarGroup;
    QWidget* gitSlot;
    QVBoxLayout* content;
    QWidget* inputSlot;
};

PageFrame buildFrame(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* toolbar = new QWidget(page);
    toolbar->setObjectName(QStringLiteral("conversation.toolbar"));
    auto* bar = new QHBoxLayout(toolbar);
    bar->setContentsMargins(12, 6, 12, 6);
    auto* titleHolder = new QWidget(toolbar);
    titleHolder->setMaximumWidth(300);
    auto* titleBlock = new QVBoxLayout(titleHolder);
    titleBlock->setContentsMargins(0, 0, 0, 0);
    titleBlock->setSpacing(2);
    bar->addWidget(titleHolder);
    bar->addStretch(1);
    auto* group = new QHBoxLayout;
    group->setSpacing(8);
    QWidget* gitSlot = slot(toolbar, QStringLiteral("conversation.gitChanges"));
    group->addWidget(gitSlot);
    bar->addLayout(group);
    layout->addWidget(toolbar);

    // Where a store failure of the page stays on screen.
    auto* failure = new QLabel(page);
    failure->setObjectName(QStringLiteral("conversation.storeFailure"));
    failure->setTextFormat(Qt::PlainText);
    failure->setWordWrap(true);
    failure->setContentsMargins(12, 4, 12, 4);
    failure->setStyleSheet(QStringLiteral("color: #c0392b;"));
    failure->hide();
    layout->addWidget(failure);

    auto* content = new QVBoxLayout;
    content->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(content, 1);

    auto* inputRow = new QHBoxLayout;
    // Clear of the window's edges when the column is narrower than the bar.
    inputRow->setContentsMargins(12, 0, 12, 8);
    QWidget* inputSlot = slot(page, QStringLiteral("conversation.inputBarSlot"));
    inputSlot->setMaximumWidth(TranscriptView::maximumWidth);
    inputRow->addStretch(1);
    inputRow->addWidget(inputSlot, 1000);
    inputRow->addStretch(1);
    layout->addLayout(inputRow);
    return {failure, titleBlock, group, gitSlot, content, inputSlot};
}

} // namespace

ConversationView::ConversationView(ModelContext& context, PersistentIdentifier conversation,
                                   WindowState* windowState, QWidget* parent)
    : QWidget(parent), m_context(context), m_conversation(std::move(conversation)),
      m_windowState(windowState), m_opener([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
    Z_TRACE_D(m_conversation.toText());
    setObjectName(QStringLiteral("conversation.page"));
    PageFrame frame = buildFrame(this);
    m_title = toolbarLabel(this, QStringLiteral("conversation.title"), false);
    m_created = toolbarLabel(this, QStringLiteral("conversation.createdAt"), true);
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
    connect(&m_context, &ModelContext::changed, this, [this](const StoreChanges& changes) {
        if (changes.updated.contains(m_conversation))
            guarded("reading the conversation", [this] { readConversation(); });
    });
    // The page lays out first; the transcript's rows follow.
    QTimer::singleShot(transcriptDelayMs, this, &ConversationView::showTranscript);
}

void ConversationView::guarded(const char* what, const std::function<void()>& body) {
    if (const auto failure = StoreGuard::attempt(what, body))
        showStoreFailure(*failure);
}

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
    if (!conversation)
        return;
    m_title->setText(TranscriptText::titleLine(conversation->displayTitle()));
    m_created->setText(QLocale().toString(conversation->createdAt().toLocalTime(), QLocale::ShortFormat));
    m_meter->setUsage(conversation->lastUsedTokens(), conversation->lastMaxTokens());
}

void ConversationView::showTranscript() {
    Z_TRACE();
    if (m_transcript)
        return;
    auto* model = new TranscriptModel(m_context, m_conversation, this);
    if (!model->failure().isEmpty())
        showStoreFailure(model->failure());
    connect(model, &TranscriptModel::storeFailed, this, &ConversationView::showStoreFailure);
    m_transcript = new TranscriptView(m_context, model, this);
    connect(m_transcript, &TranscriptView::linkActivated, this, &ConversationView::openLink);
    connect(m_transcript, &TranscriptView::storeFailed, this, &ConversationView::showStoreFailure);
    while (QLayoutItem* spacer = m_transcriptArea->takeAt(0))
        delete spacer;
    m_transcriptArea->addWidget(m_transcript);
}

void ConversationView::setInputBar(QWidget* inputBar) {
    fill(m_inputSlot, inputBar);
}

void ConversationView::setGitChangesItem(QWidget* item) {
    fill(m_gitSlot, item);
}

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
    if (before.contains(m_conversation) != after.contains(m_conversation) && m_transcript)
        m_transcript->scrollToEnd();
}

ConversationNewView::ConversationNewView(ModelContext& context, PersistentIdentifier project, QWidget* parent)
    : QWidget(parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("conversation.newPage"));
    PageFrame frame = buildFrame(this);
    auto* title = toolbarLabel(this, QStringLiteral("conversation.title"), false);
    title->setText(tr("New Conversation"));
    auto* name = toolbarLabel(this, QStringLiteral("conversation.projectName"), true);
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
    frame.content->addStretch(1);
    m_inputSlot = frame.inputSlot;
    m_gitSlot = frame.gitSlot;
}

void ConversationNewView::setInputBar(QWidget* inputBar) {
    fill(m_inputSlot, inputBar);
}

void ConversationNewView::setGitChangesItem(QWidget* item) {
    fill(m_gitSlot, item);
}
