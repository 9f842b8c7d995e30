#include "conversation/views/NotShownLabel.h"

#include "shell/views/Typography.h"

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

} // namespace NotShownLabel
