/*
 * Builds the widgets of a conversation transcript and keeps them in step with the store.
 * TranscriptRow::make() picks a row class by the item's type and fills it once; later calls of
 * refresh() look the item up by its identifier and update the widgets. Prose is drawn by
 * ProseView, whose height follows its width and whose fullHeightChanged signal makes
 * UserMessageRow decide again whether to collapse. A tool group owns one ToolCallRow per call, and
 * both levels put off the costly part, rows or output text, until they are expanded.
 */
#include "conversation/views/TranscriptRows.h"

#include "conversation/MessageRenderCache.h"
#include "conversation/TranscriptText.h"
#include "conversation/views/CodeBlockView.h"
#include "shell/views/GlassBackground.h"
#include "conversation/views/RichText.h"
#include "model/AgentMessage.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/MessageBlock.h"
#include "model/ModelContext.h"
#include "model/ToolInvocation.h"
#include "support/Log.h"
#include "support/NotificationHub.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextDocument>

namespace {

// Symbols by name, drawn as text.
QString glyph(const QString& name) {
    // Built once, on the first call, and shared by the symbol labels and the small buttons.
    static const QHash<QString, QString> glyphs{
        {QStringLiteral("checkmark"), QStringLiteral("✓")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("⚠")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("⚠")},
        {QStringLiteral("chevron.right.dotted.chevron.right"), QStringLiteral("»")},
        {QStringLiteral("chevron.up"), QStringLiteral("˄")},
        {QStringLiteral("chevron.down"), QStringLiteral("˅")},
        {QStringLiteral("arrow.down.right.and.arrow.up.left"), QStringLiteral("⤡")},
        {QStringLiteral("repeat"), QStringLiteral("↻")},
        {QStringLiteral("document.on.document"), QStringLiteral("❐")},
    };
    // The name doubles as the fallback, so an unknown symbol appears as its name and not as an
    // empty label.
    return glyphs.value(name, name);
}

// Works on a copy of the base font, so family and weight stay and only the size changes.
QFont pointFont(const QFont& base, double size) {
    QFont font = base;
    font.setPointSizeF(size);
    return font;
}

// Sets a palette role and not a fixed colour, so the text follows palette changes, including a
// palette set on a parent.
void dim(QWidget* widget) { widget->setForegroundRole(QPalette::PlaceholderText); }

// A flat button whose label is a row of widgets.
QPushButton* headerButton(QWidget* parent, const QString& name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; padding: 0; }"));
    // The layout belongs to the button. Callers reach it through layout() and cast it back to
    // QHBoxLayout when they need to add a widget with a stretch, so its type must stay the same.
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(6);
    return button;
}

// The buttons differ only in name, text and tooltip; without a tooltip argument none is shown.
QPushButton* smallButton(QWidget* parent, const QString& name, const QString& text, const QString& toolTip = {}) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setToolTip(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; }"));
    button->setForegroundRole(QPalette::PlaceholderText);
    return button;
}

} // namespace

// ---- ProseView

ProseView::ProseView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    // The view never scrolls by a bar of its own: it asks for the height of its text, and a line
    // limit simply cuts off what lies below.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // Neither the viewport nor the view fills its background, so the bubble or page behind shows
    // through.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // Without a margin the document's height is that of its lines alone, which the comparison with
    // whole lines in updateCollapse() relies on.
    document()->setDocumentMargin(0);
    setFont(pointFont(font(), 14));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // New text can need another height: updateGeometry() makes the parent layout ask again, and
    // the signal lets the owning row reconsider its collapse.
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        updateGeometry();
        Q_EMIT fullHeightChanged();
    });
}

// Limits only the height the view asks for; the document keeps its whole text. Zero lifts the
// limit.
void ProseView::setMaximumLines(int lines) {
    m_maximumLines = lines;
    updateGeometry();
}

int ProseView::lineHeight() const { return QFontMetrics(font()).lineSpacing(); }

// Gives the height of the whole text at a width, ignoring any line limit, so that callers can tell
// whether the limit hides something.
int ProseView::fullHeightForWidth(int width) const {
    // The shown document is already laid out at this width, within half a pixel, so its size is
    // reused and no copy is made.
    if (qAbs(document()->textWidth() - width) < 0.5)
        return int(std::ceil(document()->size().height()));
    // A clone keeps the shown document's layout width as it is.
    std::unique_ptr<QTextDocument> measure(document()->clone());
    // Measured in the widget's own font, the same one lineHeight() uses, so the two heights can be
    // compared.
    measure->setDefaultFont(font());
    // The width is kept at 1 or more, because a negative text width tells QTextDocument not to
    // wrap at all.
    measure->setTextWidth(qMax(1, width));
    // Rounded up so the last line is not clipped: a height of 50.2 becomes 51.
    return int(std::ceil(measure->size().height()));
}

// The smaller of the full height and the limit. With 10 lines of 20 pixels, a text of 340 is given
// 200, and one of 60 keeps 60.
int ProseView::heightForWidth(int width) const {
    const int full = fullHeightForWidth(width);
    return m_maximumLines > 0 ? qMin(full, m_maximumLines * lineHeight()) : full;
}

QSize ProseView::sizeHint() const {
    // A widget without a width yet is measured at 400, so that the hint has a usable height.
    const int width = this->width() > 0 ? this->width() : 400;
    return {width, heightForWidth(width)};
}

// Remembers the link under the press, for mouseReleaseEvent() to compare with the one under the
// release.
void ProseView::mousePressEvent(QMouseEvent* event) {
    m_pressedAnchor = anchorAt(event->pos());
    QTextEdit::mousePressEvent(event);
}

void ProseView::mouseReleaseEvent(QMouseEvent* event) {
    // A click, not a drag that selects, on a link reports its text as written.
    const QString anchor = anchorAt(event->pos());
    // The base class handles the release first, so the selection tested below is the final one.
    QTextEdit::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && !anchor.isEmpty() && anchor == m_pressedAnchor &&
        !textCursor().hasSelection())
        Q_EMIT linkActivated(anchor);
    // Cleared after each release, so a later release cannot match an old press.
    m_pressedAnchor.clear();
}

// Another width wraps the lines differently, so the full height may change although the text did
// not.
void ProseView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    Q_EMIT fullHeightChanged();
}

// ---- SymbolLabel

SymbolLabel::SymbolLabel(QWidget* parent) : QLabel(parent) {
    // A fixed box keeps the text beside it in place when the glyph changes, such as from one
    // chevron to the other.
    setFixedSize(12, 12);
    setAlignment(Qt::AlignCenter);
    setFont(pointFont(font(), 9));
    setForegroundRole(QPalette::PlaceholderText);
}

void SymbolLabel::setSymbol(const QString& name) {
    // Stored apart from the text, since several names can share a glyph.
    setProperty("symbol", name);
    setText(glyph(name));
}

// ---- TranscriptRow

TranscriptRow::TranscriptRow(ModelContext& context, PersistentIdentifier item, QWidget* parent)
    : QWidget(parent), m_context(context), m_item(std::move(item)) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Marks the height as dependent on the width, as wrapped text makes it.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The row's own layout works out the height when its contents wrap; otherwise the size hint holds
// for any width.
int TranscriptRow::heightForWidth(int width) const {
    if (layout() && layout()->hasHeightForWidth())
        return layout()->totalHeightForWidth(width);
    return sizeHint().height();
}

// The pointer is fetched anew each time and is not kept between calls; a null result means there
// is no such item to show.
ConversationItem* TranscriptRow::item() const { return m_context.object<ConversationItem>(m_item); }

TranscriptRow* TranscriptRow::make(ModelContext& context, const ConversationItem& item, QWidget* parent) {
    Z_TRACE_FREE();
    TranscriptRow* row = nullptr;
    // Exact kinds; the five are leaves of the item family.
    if (dynamic_cast<const UserMessage*>(&item))
        row = new UserMessageRow(context, item.id(), parent);
    else if (dynamic_cast<const ToolInvocationGroup*>(&item))
        row = new ToolGroupRow(context, item.id(), parent);
    else if (dynamic_cast<const FailureEvent*>(&item))
        row = new FailureRow(context, item.id(), parent);
    else if (dynamic_cast<const CompactionEvent*>(&item))
        row = new CompactionRow(context, item.id(), parent);
    else
        row = new AgentMessageRow(context, item.id(), parent);
    // The constructors of the rows made here only build widgets. The first fill has to wait until
    // the object is complete, because refresh() is virtual.
    row->refresh();
    return row;
}

// ---- FailureRow

FailureRow::FailureRow(ModelContext& context, PersistentIdentifier item, QWidget* parent)
    : TranscriptRow(context, std::move(item), parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("transcript.failure"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 4, 0, 4);
    m_panel = new QWidget(this);
    auto* layout = new QHBoxLayout(m_panel);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    auto* icon = new SymbolLabel(m_panel);
    icon->setObjectName(QStringLiteral("failure.symbol"));
    // The symbol is the same for each failure, so it is set here once and refresh() touches only
    // the text.
    icon->setSymbol(QStringLiteral("exclamationmark.triangle.fill"));
    m_text = new QLabel(m_panel);
    m_text->setObjectName(QStringLiteral("failure.text"));
    // Plain text keeps markup characters in a message visible as written.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPalette red = m_panel->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    // Two roles are needed: the text is drawn in WindowText, the symbol in PlaceholderText. Both
    // widgets inherit them from the panel.
    red.setColor(QPalette::PlaceholderText, Qt::red);
    m_panel->setPalette(red);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1);
    outer->addWidget(m_panel);
}

// When the item is gone the last text stays; there is nothing newer to show.
void FailureRow::refresh() {
    Z_TRACE();
    if (auto* found = item())
        m_text->setText(found->text());
}

// The row paints the tint itself, behind its children. The panel is a direct child, so its
// geometry is already in the row's coordinates.
void FailureRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(m_panel->geometry()), 8, 8);
    QColor fill(Qt::red);
    // A nearly clear red, so the background stays visible and the red text readable.
    fill.setAlphaF(0.08f);
    p.fillPath(path, fill);
}

// ---- CompactionRow

CompactionRow::CompactionRow(ModelContext& context, PersistentIdentifier item, QWidget* parent)
    : TranscriptRow(context, std::move(item), parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("transcript.compaction"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(8);
    // Makes a new line on each call, because a widget can have only one place in a layout and the
    // row needs one on either side.
    auto rule = [this] {
        auto* line = new QFrame(this);
        line->setObjectName(QStringLiteral("compaction.rule"));
        line->setFixedHeight(1);
        line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The frame has no shape of its own to draw: the line is its filled background, so both
        // this flag and the Window colour below are needed.
        line->setAutoFillBackground(true);
        QPalette palette = line->palette();
        QColor color = palette.color(QPalette::PlaceholderText);
        color.setAlphaF(0.3f);
        palette.setColor(QPalette::Window, color);
        line->setPalette(palette);
        return line;
    };
    auto* icon = new SymbolLabel(this);
    icon->setSymbol(QStringLiteral("arrow.down.right.and.arrow.up.left"));
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("compaction.text"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(pointFont(m_text->font(), 10));
    dim(m_text);
    // Both lines have the same stretch, which keeps the symbol and the text between them in the
    // middle.
    layout->addWidget(rule(), 1);
    layout->addWidget(icon);
    layout->addWidget(m_text);
    layout->addWidget(rule(), 1);
}

void CompactionRow::refresh() {
    Z_TRACE();
    if (auto* found = item())
        m_text->setText(found->text());
}

// ---- AgentMessageRow

AgentMessageRow::AgentMessageRow(ModelContext& context, PersistentIdentifier item, QWidget* parent)
    : TranscriptRow(context, std::move(item), parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("transcript.agentMessage"));
    m_blocks = new QVBoxLayout(this);
    m_blocks->setContentsMargins(0, 4, 0, 4);
    m_blocks->setSpacing(8);
}

// Rebuilds all block widgets when the list of block identifiers differs from the one shown, and
// otherwise does nothing. Going from blocks a, b to a, b, c makes all three again.
void AgentMessageRow::refresh() {
    Z_TRACE();
    auto* message = dynamic_cast<AgentMessage*>(item());
    // A missing item, or one of another type, yields no blocks, and the loop below then empties
    // the row.
    const std::vector<MessageBlock*> blocks = message ? message->sortedBlocks() : std::vector<MessageBlock*>{};
    QList<PersistentIdentifier> ids;
    for (const MessageBlock* block : blocks)
        ids << block->id();
    // The comparison includes the order, so moved blocks count as a change. An empty list skips
    // the shortcut, which costs little as there is nothing to build.
    if (ids == m_shown && !ids.isEmpty())
        return; // stored blocks never change their text, only their set
    m_shown = ids;
    // takeAt() hands the item to the caller and does not delete its widget, so both are deleted
    // here.
    while (QLayoutItem* old = m_blocks->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    // The row never parses: each block comes from the render cache.
    for (MessageBlock* block : blocks) {
        if (block->isCode()) {
            m_blocks->addWidget(new CodeBlockView(MessageRenderCache::shared().renderedCode(*block), this));
        } else {
            auto* prose = new ProseView(this);
            prose->setObjectName(QStringLiteral("agentMessage.prose"));
            RichText::write(*prose->document(), MessageRenderCache::shared().attributedProse(*block), palette());
            // Links travel upward signal to signal: the row passes the address on and leaves
            // opening it to its listener.
            connect(prose, &ProseView::linkActivated, this, &TranscriptRow::linkActivated);
            m_blocks->addWidget(prose);
        }
    }
}

// ---- UserMessageRow

UserMessageRow::UserMessageRow(ModelContext& context, PersistentIdentifier item, QWidget* parent)
    : TranscriptRow(context, std::move(item), parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("transcript.userMessage"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(100, 10, 0, 10); // the bubble keeps 100 points from the leading edge
    outer->addStretch(0);
    auto* bubble = new QWidget(this);
    bubble->setObjectName(QStringLiteral("userMessage.bubble"));
    GlassBackground::glassRectBackground(bubble, true, true, false);
    QSizePolicy bubblePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    bubblePolicy.setHeightForWidth(true);
    // The bubble passes on the width-dependent height of the prose inside it, so that the row
    // grows as the text wraps.
    bubble->setSizePolicy(bubblePolicy);
    outer->addWidget(bubble, 1);

    auto* stack = new QVBoxLayout(bubble);
    stack->setContentsMargins(15, 10, 15, 10);
    stack->setSpacing(8);
    m_prose = new ProseView(bubble);
    m_prose->setObjectName(QStringLiteral("userMessage.text"));
    m_prose->setFont(pointFont(m_prose->font(), pointSize));
    stack->addWidget(m_prose);
    m_showMore = smallButton(bubble, QStringLiteral("userMessage.showMore"), QStringLiteral("Show more"));
    stack->addWidget(m_showMore, 0, Qt::AlignRight);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    actions->addStretch(1);
    m_showLess = smallButton(bubble, QStringLiteral("userMessage.showLess"), QStringLiteral("Show less"));
    actions->addWidget(m_showLess);
    actions->addSpacing(8);
    auto* repeat = smallButton(bubble, QStringLiteral("userMessage.repeat"), glyph(QStringLiteral("repeat")),
                               QStringLiteral("Load this message into the input to edit and resend"));
    auto* copy = smallButton(bubble, QStringLiteral("userMessage.copy"),
                             glyph(QStringLiteral("document.on.document")), QStringLiteral("Copy message"));
    m_time = new QLabel(bubble);
    m_time->setObjectName(QStringLiteral("userMessage.time"));
    m_time->setFont(pointFont(m_time->font(), 10));
    dim(m_time);
    actions->addWidget(repeat);
    actions->addWidget(copy);
    actions->addWidget(m_time);
    stack->addLayout(actions);

    connect(m_showMore, &QPushButton::clicked, this, [this] { setExpanded(true); });
    connect(m_showLess, &QPushButton::clicked, this, [this] { setExpanded(false); });
    connect(repeat, &QPushButton::clicked, this, &UserMessageRow::repeat);
    connect(copy, &QPushButton::clicked, this, &UserMessageRow::copy);
    // Fires on new text and on each resize, so the buttons and the line limit follow the real
    // width once the layout has set it.
    connect(m_prose, &ProseView::fullHeightChanged, this, &UserMessageRow::updateCollapse);
    // Settles the buttons before there is any text, so the row does not begin with both of them
    // showing.
    updateCollapse();
}

// Copies the text and the conversation's identifier into the row, so repeat() and copy() work from
// those without reading the store.
void UserMessageRow::refresh() {
    Z_TRACE();
    auto* message = item();
    if (!message)
        return;
    m_text = message->text();
    if (auto* conversation = message->conversation())
        m_conversation = conversation->id();
    // Setting the text would drop the reader's selection and lay the document out again, so
    // unchanged text is left alone.
    if (m_prose->toPlainText() != m_text)
        m_prose->setPlainText(m_text);
    const QDateTime created = message->createdAt().toLocalTime();
    // Counts elapsed time, not calendar days: 150 seconds give 2 minutes, 7500 give 2 hours, and
    // 90000, between 24 and 48 hours, give yesterday. A time in the future is negative and falls
    // under now. The label is worked out only here, so it ages until the next refresh.
    const qint64 seconds = created.secsTo(QDateTime::currentDateTime());
    QString relative;
    if (seconds < 60)
        relative = QStringLiteral("now");
    else if (seconds < 3600)
        relative = QStringLiteral("%1 minutes ago").arg(seconds / 60);
    else if (seconds < 86400)
        relative = QStringLiteral("%1 hours ago").arg(seconds / 3600);
    else if (seconds < 2 * 86400)
        relative = QStringLiteral("yesterday");
    else
        relative = QLocale().toString(created.date(), QLocale::ShortFormat);
    m_time->setText(relative);
    // The tooltip carries the exact local time that the relative label leaves out.
    m_time->setToolTip(QLocale().toString(created, QStringLiteral("dddd, d MMMM yyyy HH:mm:ss")));
    updateCollapse();
}

// Changes only how much of the text shows, so unlike the tool rows it needs no refresh and no
// store read.
void UserMessageRow::setExpanded(bool expanded) {
    Z_TRACE();
    m_expanded = expanded;
    updateCollapse();
}

// Brings the line limit and both buttons in line with the text, the width and the expanded state.
// It can run at any time, and running it again without a change gives the same result.
void UserMessageRow::updateCollapse() {
    // Before the first layout the prose has no real width, so 400 is assumed; the resize that
    // follows corrects the result.
    const int width = m_prose->width() > 1 ? m_prose->width() : 400;
    // Uses the full height, not the limited one, or a collapsed text would never count as too
    // long. With a limit of 10 lines of 20 pixels, 200 still fits and 201 overflows.
    const bool overflows = m_prose->fullHeightForWidth(width) > collapsedLineLimit * m_prose->lineHeight();
    // This asks for a new layout but does not emit fullHeightChanged, so it does not call straight
    // back into this method.
    m_prose->setMaximumLines(m_expanded ? 0 : collapsedLineLimit);
    m_showMore->setVisible(!m_expanded && overflows);
    m_showLess->setVisible(m_expanded);
}

void UserMessageRow::repeat() {
    Z_TRACE();
    // Goes out through the shared hub, so the row needs no link to the input. The conversation's
    // identifier lets a receiver tell which conversation is meant.
    Q_EMIT NotificationHub::instance().repeatUserMessage(m_conversation, m_text);
}

void UserMessageRow::copy() {
    Z_TRACE();
    QGuiApplication::clipboard()->clear();
    // Takes the text kept by refresh(), so the whole message is copied even while the bubble is
    // collapsed.
    QGuiApplication::clipboard()->setText(m_text);
}

// ---- ToolCallRow

ToolCallRow::ToolCallRow(ModelContext& context, PersistentIdentifier call, QWidget* parent)
    : QWidget(parent), m_context(context), m_call(std::move(call)) {
    Z_TRACE();
    setObjectName(QStringLiteral("transcript.toolCall"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    auto* header = headerButton(this, QStringLiteral("toolCall.header"));
    m_symbol = new SymbolLabel(header);
    m_symbol->setObjectName(QStringLiteral("toolCall.symbol"));
    m_name = new QLabel(header);
    m_name->setObjectName(QStringLiteral("toolCall.name"));
    m_name->setTextFormat(Qt::PlainText);
    dim(m_name);
    header->layout()->addWidget(m_symbol);
    // QLayout::addWidget() takes no stretch, hence the cast to the type that headerButton()
    // installs.
    static_cast<QHBoxLayout*>(header->layout())->addWidget(m_name, 1);
    stack->addWidget(header);

    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("toolCall.panel"));
    GlassBackground::glassRectBackground(m_panel, false, true, false);
    auto* panelLayout = new QVBoxLayout(m_panel);
    panelLayout->setContentsMargins(12, 12, 12, 12);
    m_output = new QLabel(m_panel);
    m_output->setObjectName(QStringLiteral("toolCall.output"));
    // By default a label guesses whether its text is rich text; output that contains tags must
    // appear exactly as it came.
    m_output->setTextFormat(Qt::PlainText);
    m_output->setWordWrap(true);
    m_output->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    panelLayout->addWidget(m_output);
    stack->addWidget(m_panel);
    stack->addSpacing(0);
    // Starts hidden, and setExpanded() is what shows it.
    m_panel->hide();
    connect(header, &QPushButton::clicked, this, [this] { setExpanded(!m_expanded); });
    // This class is not a TranscriptRow and is not made by make(), so it fills itself here. The
    // method is not virtual, so calling it in the constructor is fine.
    refresh();
}

// Updates the symbol and the name each time, but the output only while expanded. A call that is
// gone leaves the row as it was; a call without output shows a fixed text instead.
void ToolCallRow::refresh() {
    Z_TRACE();
    auto* call = m_context.object<ToolInvocation>(m_call);
    if (!call)
        return;
    m_symbol->setSymbol(TranscriptText::toolCallSymbol(call->statusRawValue()));
    m_name->setText(call->toolName());
    // The output is laid out only while it shows: long outputs cost nothing collapsed.
    if (m_expanded)
        m_output->setText(call->output().value_or(QStringLiteral("No output")));
}

void ToolCallRow::setExpanded(bool expanded) {
    Z_TRACE();
    // refresh() reads this flag to decide whether to set the output, so it changes first; the
    // panel is shown only after its text is in place.
    m_expanded = expanded;
    refresh();
    m_panel->setVisible(expanded);
}

// ---- ToolGroupRow

ToolGroupRow::ToolGroupRow(ModelContext& context, PersistentIdentifier item, QWidget* parent)
    : TranscriptRow(context, std::move(item), parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("transcript.toolGroup"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 4, 0, 4);
    stack->setSpacing(0);
    auto* header = headerButton(this, QStringLiteral("toolGroup.header"));
    m_symbol = new SymbolLabel(header);
    m_symbol->setObjectName(QStringLiteral("toolGroup.symbol"));
    m_summary = new QLabel(header);
    m_summary->setObjectName(QStringLiteral("toolGroup.summary"));
    m_summary->setTextFormat(Qt::PlainText);
    dim(m_summary);
    m_chevron = new SymbolLabel(header);
    m_chevron->setObjectName(QStringLiteral("toolGroup.chevron"));
    // The cast gives access to the stretch that lets the summary push the chevron to the far edge.
    auto* headerLayout = static_cast<QHBoxLayout*>(header->layout());
    headerLayout->addWidget(m_symbol);
    headerLayout->addWidget(m_summary, 1);
    headerLayout->addWidget(m_chevron);
    stack->addWidget(header);

    m_callList = new QWidget(this);
    m_callList->setObjectName(QStringLiteral("toolGroup.calls"));
    m_callLayout = new QVBoxLayout(m_callList);
    m_callLayout->setContentsMargins(0, 4, 0, 0);
    m_callLayout->setSpacing(0);
    // Hidden and empty at first: the rows for the calls are made on the first expansion.
    m_callList->hide();
    stack->addWidget(m_callList);
    connect(header, &QPushButton::clicked, this, [this] { setExpanded(!m_expanded); });
}

// Symbol and summary both come from the same counts, so they agree with each other. Without a
// group the counts are those of an empty list.
void ToolGroupRow::refresh() {
    Z_TRACE();
    auto* group = dynamic_cast<ToolInvocationGroup*>(item());
    const auto calls = group ? group->invocations() : std::vector<ToolInvocation*>{};
    const auto counts = TranscriptText::countCalls(calls);
    m_symbol->setSymbol(TranscriptText::toolGroupSymbol(counts));
    m_summary->setText(TranscriptText::toolGroupSummary(counts));
    m_chevron->setSymbol(m_expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"));
    // A collapsed group leaves its rows as they are; setExpanded() refreshes them before they show
    // again.
    if (m_expanded)
        refreshCalls();
}

// Brings the rows in line with the group's calls while reusing those that exist. From rows A, B
// and calls B, C it refreshes B, creates C and deletes A.
void ToolGroupRow::refreshCalls() {
    auto* group = dynamic_cast<ToolInvocationGroup*>(item());
    const auto calls = group ? group->invocations() : std::vector<ToolInvocation*>{};
    // Keep the rows (and their expanded states) of calls still there.
    QHash<PersistentIdentifier, ToolCallRow*> existing;
    // The rows are indexed by the callId property that is set on each of them when it is created
    // below.
    for (ToolCallRow* row : std::as_const(m_calls))
        existing.insert(row->property("callId").value<PersistentIdentifier>(), row);
    QList<ToolCallRow*> rows;
    for (ToolInvocation* call : calls) {
        // Taking the row out marks it as still in use; whatever stays in the hash has lost its
        // call.
        ToolCallRow* row = existing.take(call->id());
        if (!row) {
            row = new ToolCallRow(m_context, call->id(), m_callList);
            row->setProperty("callId", QVariant::fromValue(call->id()));
        } else {
            // Only reused rows need this, since a new one refreshes itself in its constructor.
            row->refresh();
        }
        rows << row;
    }
    // Deleting a widget also takes it out of its parent and its layout, so no further removal is
    // needed.
    qDeleteAll(existing);
    for (int i = 0; i < rows.size(); ++i) {
        // Removing and inserting each row at its index gives the order of the calls, wherever a
        // kept row stood before. It stays a child of the list throughout.
        m_callLayout->removeWidget(rows[i]);
        m_callLayout->insertWidget(i, rows[i]);
    }
    // Replaces the old list, which may still hold pointers to the rows just deleted.
    m_calls = rows;
}

void ToolGroupRow::setExpanded(bool expanded) {
    Z_TRACE();
    // Set before refresh(), which picks the chevron by it and builds the rows only when it is
    // true. The list becomes visible last, already filled.
    m_expanded = expanded;
    refresh();
    m_callList->setVisible(expanded);
}
