/*
 * Fits long plain texts into views: DisplayBudget decides where to cut, and the functions here
 * hand the kept pieces to a ProseView and set the label that tells what is missing. The caller
 * keeps the record of what a view holds and must pass the same record with the same view each
 * time, because the comparison against it decides whether the view is filled again. The remaining
 * functions build the small buttons and copy a whole text.
 */
#include "conversation/views/NotShownLabel.h"

#include "conversation/views/ProseView.h"
#include "conversation/views/SymbolLabel.h"
#include "shell/views/Typography.h"
#include "support/DisplayBudget.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace NotShownLabel {

QLabel* make(QWidget* parent, const QString& objectName, double points) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont italic = points > 0 ? Typography::sized(label->font(), points) : label->font();
    italic.setItalic(true);
    label->setFont(italic);
    return label;
}

void showBounded(const QString& text, ProseView* view, QString& shown, QLabel* label) {
    const qsizetype length = DisplayBudget::shownLength(text);
    // The sizes settle most changes before any characters are compared, and comparing through
    // views copies nothing. An empty record equals an empty text, so the view is then left alone
    // and must start out empty.
    if (shown.size() != length || QStringView(shown) != QStringView(text).first(length)) {
        shown = text.first(length);
        view->showPlain(shown);
    }
    label->setVisible(length < text.size());
    // An uncut text leaves the old wording in the hidden label; the next cut replaces it.
    if (length < text.size())
        label->setText(DisplayBudget::notShownLine(text, length));
}

bool showHeadAndTail(const QString& text, ProseView* head, QLabel* label, ProseView* tail, Shown& shown) {
    const DisplayBudget::Cut cut = DisplayBudget::headAndTail(text);
    const QStringView start = QStringView(text).first(cut.head);
    // The end never starts before the head stops, so no character lands in both views: with head
    // 100 and tail 80, the end begins at 100. If the head covers the whole text, the end is empty
    // and the tail view is emptied below.
    const QStringView end = QStringView(text).sliced(std::max(cut.head, cut.tail));
    if (shown.head.size() != start.size() || QStringView(shown.head) != start) {
        shown.head = start.toString();
        head->showPlain(shown.head);
    }
    if (shown.tail.size() != end.size() || QStringView(shown.tail) != end) {
        shown.tail = end.toString();
        tail->showPlain(shown.tail);
    }
    const bool cutShort = !cut.isWhole(text);
    label->setVisible(cutShort);
    tail->setVisible(cutShort);
    if (cutShort)
        label->setText(DisplayBudget::notShownLine(text, cut));
    return cutShort;
}

QPushButton* makeSmallButton(QWidget* parent, const QString& objectName, const QString& text,
                             const QString& toolTip) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setToolTip(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; }"));
    button->setForegroundRole(QPalette::PlaceholderText);
    return button;
}

QPushButton* makeCopyButton(QWidget* parent, const QString& objectName, const QString& toolTip) {
    return makeSmallButton(parent, objectName, SymbolLabel::glyph(QStringLiteral("document.on.document")),
                           toolTip);
}

void copyWhole(const QString& text) {
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setText(text);
}

} // namespace NotShownLabel
