#include "shell/views/BoundedAlert.h"

#include "support/DisplayBudget.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMinTextWidth = 320;
constexpr int kMaxTextWidth = 640;
// A shown text longer than this fills the height the screen allows anyway:
// it is not laid out a second time to be measured.
constexpr qsizetype kMeasuredChars = 4000;

// `text` laid out as the message view lays it out (its font, its wrapping,
// no margin) at `width`: how wide its widest line is and how tall it is.
QSize laidOut(const QString& text, const QFont& font, int width) {
    QTextDocument document;
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    document.setPlainText(text);
    document.setTextWidth(width);
    return {int(std::ceil(document.idealWidth())), int(std::ceil(document.size().height()))};
}

} // namespace

BoundedAlert::BoundedAlert(QWidget* parent) : QDialog(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(iconSize));
    icon->setAlignment(Qt::AlignTop);
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    QFont bold = m_title->font();
    bold.setWeight(QFont::DemiBold);
    m_title->setFont(bold);
    column->addWidget(m_title);
    // Said at once, not only where the text is cut, further down.
    m_notShown = new QLabel(this);
    m_notShown->setObjectName(QStringLiteral("notShown"));
    m_notShown->setTextFormat(Qt::PlainText);
    m_notShown->setWordWrap(true);
    m_notShown->setForegroundRole(QPalette::PlaceholderText);
    QFont italic = m_notShown->font();
    italic.setItalic(true);
    m_notShown->setFont(italic);
    m_notShown->hide();
    column->addWidget(m_notShown);
    // Read-only and laid out only where it is seen; selectable, so a part of
    // it can be copied as well as the whole.
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("message"));
    m_text->setReadOnly(true);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Every line wraps at the view's width: a space at a line's end must not
    // bring a scroll bar that takes a line's height.
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setFocusPolicy(Qt::ClickFocus);
    m_text->viewport()->setBackgroundRole(QPalette::Window);
    m_text->setBackgroundRole(QPalette::Window);
    m_text->document()->setDocumentMargin(0);
    m_text->installEventFilter(this);
    column->addWidget(m_text, 1);
    top->addLayout(column, 1);
    layout->addLayout(top, 1);

    auto* buttons = new QDialogButtonBox(this);
    m_copy = buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
    m_copy->setObjectName(QStringLiteral("copy"));
    m_copy->setToolTip(QStringLiteral("Copy the whole message"));
    m_copy->setAutoDefault(false);
    m_ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    m_ok->setObjectName(QStringLiteral("ok"));
    m_ok->setDefault(true);
    layout->addWidget(buttons);
    connect(m_copy, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(m_message); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

QString BoundedAlert::title() const {
    return m_title->text();
}

QString BoundedAlert::shownText(const QString& message) {
    const DisplayBudget::Cut cut = DisplayBudget::headAndTail(message);
    if (cut.isWhole(message))
        return message;
    return QStringView(message).first(cut.head).toString() + QLatin1Char('\n') +
           DisplayBudget::notShownLine(message, cut) + QLatin1Char('\n') +
           QStringView(message).sliced(cut.tail).toString();
}

void BoundedAlert::setAlert(const QString& title, const QString& message) {
    setWindowTitle(title);
    m_title->setText(title);
    m_message = message;
    const DisplayBudget::Cut cut = DisplayBudget::headAndTail(message);
    m_cut = !cut.isWhole(message);
    const QString shown = shownText(message);
    m_text->setPlainText(m_cut ? QStringView(message).first(cut.head).toString() : message);
    m_notShown->setVisible(m_cut);
    if (m_cut) {
        // The line between the start and the end reads as a note, not as
        // part of the message.
        QTextCursor cursor(m_text->document());
        cursor.movePosition(QTextCursor::End);
        QTextCharFormat plain = cursor.charFormat();
        QTextCharFormat note = plain;
        note.setFontItalic(true);
        note.setForeground(palette().color(QPalette::PlaceholderText));
        const QString line = DisplayBudget::notShownLine(message, cut);
        cursor.insertBlock();
        cursor.insertText(line, note);
        m_notShown->setText(line);
        cursor.insertBlock();
        cursor.insertText(QStringView(message).sliced(cut.tail).toString(), plain);
    }

    // As wide as its longest line needs, within bounds (and the screen).
    m_shown = shown.size() <= kMeasuredChars ? shown : QString();
    m_textWidth = m_shown.isNull() ? kMaxTextWidth
                                   : std::clamp(laidOut(m_shown, m_text->font(), kMaxTextWidth).width(),
                                                kMinTextWidth, kMaxTextWidth);
    fitToScreen();
}

int BoundedAlert::textHeight(int width) const {
    if (m_shown.isNull())
        return 1 << 20;
    // The view counts its last line as seen only with a pixel to spare below
    // it; without that it could still be scrolled by a line.
    return std::max(laidOut(m_shown, m_text->font(), width).height(), m_text->fontMetrics().lineSpacing()) +
           2;
}

void BoundedAlert::fitToScreen() {
    const QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    setMaximumSize(available.size());
    const int frame = 2 * m_text->frameWidth();
    m_laidWidth = std::min(m_textWidth, available.width() - 80);
    // What the title, the buttons and the margins take is left over for
    // the text: a long message scrolls inside it.
    const int chrome = sizeHint().height() - m_text->sizeHint().expandedTo(m_text->minimumSize()).height();
    const int room = std::max(80, int(available.height() * 0.8) - chrome);
    const int wanted = textHeight(m_laidWidth) + frame;
    // A message that fits is as tall as its lines, at the width they were
    // laid out at: no scroll bar takes a part of that width. One that
    // scrolls keeps the room for its scroll bar, and may be made taller by
    // hand.
    m_fits = wanted <= room;
    m_text->setVerticalScrollBarPolicy(m_fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    const int scrollBar =
        m_fits ? 0 : style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_text->verticalScrollBar());
    m_text->setMinimumWidth(m_laidWidth + frame + scrollBar);
    m_text->setMaximumHeight(QWIDGETSIZE_MAX);
    m_text->setMinimumHeight(std::min(wanted, room));
    m_text->setMaximumHeight(m_fits ? wanted : QWIDGETSIZE_MAX);
    adjustSize();
}

bool BoundedAlert::eventFilter(QObject* watched, QEvent* event) {
    // Given another width than its lines were laid out at (a wider title or
    // row of buttons, a narrower screen), a message that fits is measured
    // again there, so none of its lines falls below the view.
    if (watched == m_text && event->type() == QEvent::Resize && m_fits) {
        const int width = m_text->viewport()->width();
        if (width > 0 && width != m_laidWidth) {
            m_laidWidth = width;
            const int wanted = textHeight(width) + 2 * m_text->frameWidth();
            if (wanted != m_text->maximumHeight()) {
                m_text->setMinimumHeight(wanted);
                m_text->setMaximumHeight(wanted);
                QTimer::singleShot(0, this, [this] { adjustSize(); });
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void BoundedAlert::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    fitToScreen();
    // From its first line: what git says first is what went wrong; a long
    // output's end is a scroll away, and the line above says what is cut.
    const auto toStart = [text = m_text] {
        text->moveCursor(QTextCursor::Start);
        text->verticalScrollBar()->setValue(0);
    };
    toStart();
    QTimer::singleShot(0, m_text, toStart);
    m_ok->setFocus();
}
