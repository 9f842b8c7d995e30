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
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kMinTextWidth = 320;
constexpr int kMaxTextWidth = 640;
// A shown text longer than this fills the height the screen allows anyway:
// it is not laid out a second time to be measured.
constexpr qsizetype kMeasuredChars = 4000;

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
    // Said at once, not only where the text is cut: the view opens at the end.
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
    m_text->setFocusPolicy(Qt::ClickFocus);
    m_text->viewport()->setBackgroundRole(QPalette::Window);
    m_text->setBackgroundRole(QPalette::Window);
    m_text->document()->setDocumentMargin(0);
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
        m_notShown->setText(line + QStringLiteral(" Copy takes all of it."));
        cursor.insertBlock();
        cursor.insertText(QStringView(message).sliced(cut.tail).toString(), plain);
    }

    // As wide as its longest line needs, within bounds; as tall as its
    // lines, up to what the screen allows.
    const QFontMetrics metrics(m_text->font());
    int width = kMinTextWidth;
    int height = 0;
    if (shown.size() <= kMeasuredChars) {
        const QRect bounds = metrics.boundingRect(QRect(0, 0, kMaxTextWidth, 1 << 20),
                                                  Qt::TextWordWrap | Qt::TextWrapAnywhere, shown);
        width = std::clamp(bounds.width() + 8, kMinTextWidth, kMaxTextWidth);
        height = bounds.height();
    } else {
        width = kMaxTextWidth;
        height = 1 << 20;
    }
    m_text->setProperty("wantedHeight", height + 2 * m_text->frameWidth() + 4);
    m_text->setMinimumWidth(width);
    fitToScreen();
}

void BoundedAlert::fitToScreen() {
    const QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    setMaximumSize(available.size());
    // What the title, the buttons and the margins take is left over for
    // the text: a long message scrolls inside it.
    const int chrome = sizeHint().height() - m_text->sizeHint().expandedTo(m_text->minimumSize()).height();
    const int room = std::max(80, int(available.height() * 0.8) - chrome);
    const int wanted =
        std::max(m_text->property("wantedHeight").toInt(), m_text->fontMetrics().lineSpacing());
    // A message that fits is as tall as its lines; one that scrolls may be
    // made taller by hand.
    m_text->setMaximumHeight(QWIDGETSIZE_MAX);
    m_text->setMinimumHeight(std::min(wanted, room));
    m_text->setMaximumHeight(wanted <= room ? wanted : QWIDGETSIZE_MAX);
    m_text->setMinimumWidth(std::min(m_text->minimumWidth(), available.width() - 80));
    adjustSize();
}

void BoundedAlert::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    fitToScreen();
    // The end is what a failing command's output comes to: its verdict.
    const auto toEnd = [text = m_text] {
        text->moveCursor(QTextCursor::End);
        text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum());
    };
    toEnd();
    QTimer::singleShot(0, m_text, toEnd);
    m_ok->setFocus();
}
