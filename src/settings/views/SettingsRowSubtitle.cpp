/*
 * Keeps the whole subtitle in m_fullText and gives QLabel only the part that fits. setFullText()
 * and each resize run fit(), which cuts the text anew from the full copy, while the size hints of
 * the one-line styles are measured from that copy and the font. The wrapping style leaves sizes
 * and line breaks to QLabel.
 */
#include "settings/views/SettingsRowSubtitle.h"

#include "settings/views/SettingsRow.h"
#include "shell/views/Typography.h"

#include <QResizeEvent>

SettingsRowSubtitle::SettingsRowSubtitle(const QString& text, SettingsRowSubtitleStyle style, QWidget* parent)
    : QLabel(parent), m_style(style) {
    setObjectName(QStringLiteral("settingsRow.subtitle"));
    setTextFormat(Qt::PlainText);
    Typography::apply(this, Typography::caption);
    SettingsRow::makeSecondary(this);
    if (style == SettingsRowSubtitleStyle::wrapping) {
        setWordWrap(true);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    } else {
        // The ignored width lets the layout make the label narrower than its hint, so a long text
        // is cut and does not widen the row.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    setFullText(text);
}

void SettingsRowSubtitle::setFullText(const QString& text) {
    m_fullText = text;
    setToolTip(m_style == SettingsRowSubtitleStyle::wrapping ? QString() : text);
    fit();
    updateGeometry();
}

QSize SettingsRowSubtitle::minimumSizeHint() const {
    if (m_style == SettingsRowSubtitleStyle::wrapping)
        return QLabel::minimumSizeHint();
    return {0, Typography::lineHeight(font())};
}

QSize SettingsRowSubtitle::sizeHint() const {
    if (m_style == SettingsRowSubtitleStyle::wrapping)
        return QLabel::sizeHint();
    // Measured from the full text, because a hint taken from the cut text would change with every
    // cut.
    return {fontMetrics().horizontalAdvance(m_fullText), Typography::lineHeight(font())};
}

void SettingsRowSubtitle::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void SettingsRowSubtitle::fit() {
    if (m_style == SettingsRowSubtitleStyle::wrapping) {
        setText(m_fullText);
        return;
    }
    const Qt::TextElideMode mode =
        m_style == SettingsRowSubtitleStyle::middle ? Qt::ElideMiddle : Qt::ElideRight;
    setText(fontMetrics().elidedText(m_fullText, mode, std::max(0, contentsRect().width())));
}
