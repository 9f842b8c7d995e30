/*
 * Shows one code block: a header with the language and a copy button, the code, a line on what is
 * left out and, for long blocks, a toggle. shown() picks the collapsed or the full form from
 * m_isExpanded, and updateCode brings text, formats, height, left-out line and toggle in step with
 * it. The shown text may hold separators inside long lines, so the height counts them and a copied
 * selection drops them, while the copy button takes the source itself. The view is as high as its
 * code and scrolls only sideways.
 */
#include "conversation/views/CodeBlockView.h"

#include "conversation/MessageRenderCache.h"
#include "conversation/TranscriptText.h"
#include "conversation/views/NotShownLabel.h"
#include "conversation/views/TranscriptView.h"
#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"
#include "support/Log.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {
// The code area; a copy of its selection leaves out the breaks put into
// long lines, so what is pasted is what the block holds.
class CodeText final : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // The code shows whole: these page through the transcript.
        if (TranscriptView::movesThroughTranscript(event)) {
            // An ignored key event goes on to the parent widget, which lets it leave the code
            // area.
            event->ignore();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
    QMimeData* createMimeDataFromSelection() const override {
        QString text = textCursor().selectedText();
        text.remove(TranscriptText::lineSeparator);
        // Each line is a paragraph of the document, and selectedText puts U+2029 between
        // paragraphs; other programs expect line feeds.
        text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        auto* data = new QMimeData;
        // Only plain text is offered, so the fonts and formats used for display are not pasted
        // along.
        data->setText(text);
        return data;
    }
};
} // namespace

CodeBlockView::CodeBlockView(RenderedCodeBlock block, QWidget* parent)
    : QWidget(parent), m_block(std::move(block)) {
    Z_TRACE();
    setObjectName(QStringLiteral("codeBlock"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 6, 10, 6);
    header->setSpacing(8);
    m_language = new QLabel(m_block.language.value_or(QStringLiteral("code")), this);
    m_language->setObjectName(QStringLiteral("codeBlock.language"));
    // The language word comes from the message; without this the label could take it for rich text
    // and render its markup.
    m_language->setTextFormat(Qt::PlainText);
    m_language->setFont(Typography::sized(m_language->font(), Typography::caption));
    m_language->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(m_language);
    header->addStretch(1);
    m_copyButton = new QToolButton(this);
    m_copyButton->setObjectName(QStringLiteral("codeBlock.copy"));
    m_copyButton->setToolTip(QStringLiteral("Copy code"));
    m_copyButton->setAutoRaise(true);
    m_copyButton->setIconSize(QSize(12, 12));
    connect(m_copyButton, &QToolButton::clicked, this, &CodeBlockView::copy);
    header->addWidget(m_copyButton);
    layout->addLayout(header);

    m_code = new CodeText(this);
    m_code->setObjectName(QStringLiteral("codeBlock.code"));
    m_code->setReadOnly(true);
    // Must follow setReadOnly, which sets the interaction flags itself; this adds selection by
    // keyboard.
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_code->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_code->setFrameShape(QFrame::NoFrame);
    // Lines never wrap: a line wider than the block shows the bar under the
    // code, and Shift with the wheel scrolls it as a horizontal wheel does.
    m_code->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // fitHeight makes the area as high as its lines, which leaves nothing to scroll up or down.
    m_code->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Wheel events arrive at the viewport, not at the edit around it, so the filter is put there.
    m_code->viewport()->installEventFilter(this);
    // A new width or text can make the horizontal bar come or go, and the height has to include
    // it.
    connect(m_code->horizontalScrollBar(), &QScrollBar::rangeChanged, this, &CodeBlockView::fitHeight);
    // The ignored width hint keeps a long line from widening the whole transcript; the height is
    // the one fitHeight sets.
    m_code->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Lets the rounded background from paintEvent show through behind the code.
    m_code->viewport()->setAutoFillBackground(false);
    m_code->setFont(Typography::monospaced(codeSize));
    auto* codeHolder = new QVBoxLayout;
    codeHolder->setContentsMargins(10, 0, 10, 8);
    codeHolder->addWidget(m_code);
    layout->addLayout(codeHolder);
    m_notShown = NotShownLabel::make(this, QStringLiteral("codeBlock.notShown"), Typography::caption);
    m_notShown->setContentsMargins(10, 0, 10, 8);
    layout->addWidget(m_notShown);

    // Only a block past the collapsed line limit has this text; the others get no toggle, which is
    // why updateCode tests the pointer.
    if (m_block.collapsedSource) {
        m_toggle = new QPushButton(this);
        m_toggle->setObjectName(QStringLiteral("codeBlock.toggle"));
        m_toggle->setFlat(true);
        m_toggle->setForegroundRole(QPalette::PlaceholderText);
        connect(m_toggle, &QPushButton::clicked, this, &CodeBlockView::toggleExpanded);
        auto* toggleHolder = new QHBoxLayout;
        toggleHolder->setContentsMargins(10, 0, 10, 8);
        toggleHolder->addWidget(m_toggle);
        toggleHolder->addStretch(1);
        layout->addLayout(toggleHolder);
    }
    // Comes after all widgets are made, since it fills the code, the left-out line and the toggle
    // together.
    updateCode();
    updateCopyButton();
}

// The result refers into m_block, so it is good only as long as this view. A block without a
// collapsed form gives its full one whatever m_isExpanded says.
const RenderedCodeBlock::Shown& CodeBlockView::shown() const {
    if (m_block.shownCollapsed && !m_isExpanded)
        return *m_block.shownCollapsed;
    return m_block.shownSource;
}

QString CodeBlockView::shownText() const {
    return shown().text;
}

void CodeBlockView::updateCode() {
    // Setting the text replaces the document's content, so the formats are worked out again after
    // it, from the text the document now holds.
    m_code->setPlainText(shown().text);
    // As a terminal shows it: emoji whole, symbols and wide letters in their cells.
    Typography::applyFormats(*m_code->document(),
                             Typography::terminalFormats(m_code->font(), m_code->document()->toPlainText()));
    fitHeight();
    const qsizetype hidden = shown().hidden;
    m_notShown->setVisible(hidden > 0);
    if (hidden > 0)
        m_notShown->setText(MessageRenderCache::notShownLine(hidden));
    if (m_toggle)
        m_toggle->setText(m_isExpanded ? QStringLiteral("Show less")
                                       : QStringLiteral("Show all %1 lines").arg(m_block.lineCount));
}

void CodeBlockView::fitHeight() {
    // The code takes the height of its lines, and of the scroll bar while a
    // line is wider than the block.
    const int lines = int(TranscriptText::shownLineCount(shown().text));
    const QFontMetrics metrics(m_code->font());
    const QScrollBar* bar = m_code->horizontalScrollBar();
    // The range, not the bar's visibility, tells whether a bar is needed, so this also works
    // before the view is on screen.
    const int barHeight = bar->maximum() > 0 ? bar->sizeHint().height() : 0;
    // With 3 lines at a spacing of 16, a document margin of 4 and no bar: 3 * 16 + 2 * 4 + 2 = 58.
    m_code->setFixedHeight(lines * metrics.lineSpacing() + 2 * int(m_code->document()->documentMargin()) + 2 +
                           barHeight);
}

bool CodeBlockView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_code->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        QScrollBar* bar = m_code->horizontalScrollBar();
        const QPoint delta = wheel->angleDelta();
        // Taken over only when Shift is held, the wheel moves purely up or down and there is
        // something to scroll to. Any other wheel event takes its usual way.
        if (wheel->modifiers() & Qt::ShiftModifier && delta.x() == 0 && delta.y() != 0 &&
            bar->maximum() > 0) {
            // A notch scrolls three lines' worth of characters, as the
            // vertical wheel scrolls three lines.
            const int step = 3 * QFontMetrics(m_code->font()).horizontalAdvance(QLatin1Char('M'));
            // One wheel notch is 120 units. With an M 8 wide the step is 24: a notch down (-120)
            // moves the code 24 to the right, and a fine movement of 30 moves it 6 to the left.
            // Multiplying first keeps such small movements from rounding to 0. setValue holds the
            // result within the range.
            bar->setValue(bar->value() - delta.y() * step / 120);
            // Reporting the event as handled keeps the viewport from scrolling with it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CodeBlockView::updateCopyButton() {
    const QIcon icon = m_didCopy ? SymbolIcon::icon(QStringLiteral("checkmark"))
                                 : SymbolIcon::icon(QStringLiteral("document.on.document"));
    m_copyButton->setIcon(icon);
    // Without an icon theme, a text mark stands in.
    m_copyButton->setText(icon.isNull() ? (m_didCopy ? QStringLiteral("\u2713") : QStringLiteral("Copy"))
                                        : QString());
    // The style follows the same test as the text, so a missing icon never leaves the button
    // blank.
    m_copyButton->setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
}

void CodeBlockView::copy() {
    Z_TRACE();
    // The whole source, also while only the first lines show.
    QGuiApplication::clipboard()->setText(m_block.source);
    m_didCopy = true;
    updateCopyButton();
    // Passing `this` as the context ties the timer to the view: if the view is deleted first, the
    // lambda does not run.
    QTimer::singleShot(copyConfirmationMs, this, [this] {
        m_didCopy = false;
        updateCopyButton();
    });
}

void CodeBlockView::toggleExpanded() {
    Z_TRACE();
    m_isExpanded = !m_isExpanded;
    // The other form differs in text, height and amount left out, so everything is filled in
    // again.
    updateCode();
}

void CodeBlockView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A faint tint of the text colour rather than a fixed grey, so the block stands out on light
    // and dark palettes alike.
    QColor background = palette().color(QPalette::Text);
    background.setAlphaF(0.08f);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, background);
}
