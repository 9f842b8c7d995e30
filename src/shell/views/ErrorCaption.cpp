/*
 * A label shown only while it holds an error, in a red worked out once, at construction, from the
 * palette's own backgrounds.
 */
#include "shell/views/ErrorCaption.h"

#include "shell/views/Legible.h"
#include "shell/views/Typography.h"

ErrorCaption::ErrorCaption(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    Typography::apply(this, Typography::caption);
    QPalette red = palette();
    red.setColor(QPalette::WindowText, Legible::errorText(red.color(QPalette::Window)));
    red.setColor(QPalette::Text, Legible::errorText(red.color(QPalette::Base)));
    setPalette(red);
    hide();
}

void ErrorCaption::setError(const std::optional<QString>& text) {
    m_error = text;
    setText(text.value_or(QString()));
    // An empty string still counts as an error and shows the label; only nullopt hides it.
    setVisible(text.has_value());
}
