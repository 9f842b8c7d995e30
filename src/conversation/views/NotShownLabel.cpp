#include "conversation/views/NotShownLabel.h"

#include "conversation/views/ProseView.h"
#include "shell/views/Typography.h"
#include "support/DisplayBudget.h"

#include <QLabel>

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
    if (shown.size() != length || QStringView(shown) != QStringView(text).first(length)) {
        shown = text.first(length);
        view->setPlainText(shown);
    }
    label->setVisible(length < text.size());
    if (length < text.size())
        label->setText(DisplayBudget::notShownLine(text, length));
}

} // namespace NotShownLabel
