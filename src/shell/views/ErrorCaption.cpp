#include "shell/views/ErrorCaption.h"

#include "shell/views/Typography.h"

ErrorCaption::ErrorCaption(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    Typography::apply(this, Typography::caption);
    QPalette red = palette();
    red.setColor(QPalette::WindowText, Qt::red);
    red.setColor(QPalette::Text, Qt::red);
    setPalette(red);
    hide();
}

void ErrorCaption::setError(const std::optional<QString>& text) {
    m_error = text;
    setText(text.value_or(QString()));
    setVisible(text.has_value());
}
