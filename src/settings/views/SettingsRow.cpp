/*
 * Lays out one settings row from left to right: icon, text column, least gap, trailing widget. The
 * size picks the icon's side and the spacing, and the subtitle style also decides whether the
 * parts align at the top or the centre. The icon is painted in a colour taken from the palette, so
 * changeEvent() draws it again when the palette changes. The static helpers give other settings
 * views the same secondary colour.
 */
#include "settings/views/SettingsRow.h"

#include "settings/views/SettingsRowAddGlyph.h"

#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"
#include "support/Log.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SettingsRow::SettingsRow(const SettingsRowIcon& icon, const QString& title,
                         const std::optional<QString>& subtitle, Size size,
                         SettingsRowSubtitleStyle subtitleStyle, QWidget* trailing, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_size(size), m_style(subtitleStyle) {
    Z_TRACE();
    setObjectName(QStringLiteral("settingsRow"));
    const bool wrapping = subtitleStyle == SettingsRowSubtitleStyle::wrapping;
    const int spacing = size == Size::regular ? 10 : 8;
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(spacing);
    const Qt::Alignment alignment = wrapping ? Qt::AlignTop : Qt::AlignVCenter;

    m_glyph = new QLabel;
    m_glyph->setObjectName(QStringLiteral("settingsRow.icon"));
    // A wrapping row aligns at the top, so its icon label is 2 pixels taller than the icon (20 by
    // 22 when regular), and the bottom alignment moves the icon down by those 2 pixels.
    m_glyph->setFixedSize(iconSide(), iconSide() + (wrapping ? 2 : 0));
    m_glyph->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    drawIcon();
    m_layout->addWidget(m_glyph, 0, alignment);

    m_text = new QWidget;
    auto* column = new QVBoxLayout(m_text);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_title = new QLabel(title);
    m_title->setObjectName(QStringLiteral("settingsRow.title"));
    m_title->setTextFormat(Qt::PlainText);
    Typography::apply(m_title, Typography::body);
    column->addWidget(m_title);
    m_subtitle = new SettingsRowSubtitle(subtitle.value_or(QString()), subtitleStyle);
    m_subtitle->setVisible(subtitle.has_value());
    column->addWidget(m_subtitle);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_layout->addWidget(m_text, 1, alignment);
    // The least gap before the trailing content; the text column takes the rest.
    m_layout->addSpacing(size == Size::regular ? 10 : 8);
    setTrailing(trailing);
}

QString SettingsRow::title() const {
    return m_title->text();
}

void SettingsRow::setTitle(const QString& title) {
    m_title->setText(title);
}

std::optional<QString> SettingsRow::subtitle() const {
    // isHidden() tells whether the label itself was hidden, so the answer does not depend on the
    // window being shown. A subtitle that is present but empty comes back as an empty string, not
    // as none.
    if (m_subtitle->isHidden())
        return std::nullopt;
    return m_subtitle->fullText();
}

void SettingsRow::setSubtitle(const std::optional<QString>& subtitle) {
    m_subtitle->setFullText(subtitle.value_or(QString()));
    m_subtitle->setVisible(subtitle.has_value());
}

void SettingsRow::setTrailing(QWidget* trailing) {
    // Without this check, passing the present widget again would delete it and then add the dead
    // pointer to the layout.
    if (m_trailing == trailing)
        return;
    delete m_trailing;
    m_trailing = trailing;
    if (trailing)
        m_layout->addWidget(trailing, 0,
                            m_style == SettingsRowSubtitleStyle::wrapping ? Qt::AlignTop : Qt::AlignVCenter);
}

QColor SettingsRow::secondaryColor(const QPalette& palette) {
    QColor color = palette.color(QPalette::WindowText);
    // The alpha is set, not scaled, so a palette that is already secondary gives the same colour
    // again.
    color.setAlphaF(0.65f);
    return color;
}

QPushButton* SettingsRow::addButton(const SettingsRowIcon& icon, const QString& title) {
    auto* button = new QPushButton;
    button->setFlat(true);
    button->setAccessibleName(title);
    auto* row = new SettingsRow(icon, title, std::nullopt, Size::regular, SettingsRowSubtitleStyle::tail,
                                new SettingsRowAddGlyph);
    // Clicks pass through the row and its labels to the button underneath.
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(button);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->addWidget(row);
    // A QPushButton's size hint ignores the layout inside it, so the height is set by hand: the
    // row's hint plus the 2 pixel margins above and below, which makes 24 for a hint of 20.
    button->setMinimumHeight(row->sizeHint().height() + 4);
    return button;
}

void SettingsRow::makeSecondary(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, secondaryColor(widget->palette()));
    widget->setPalette(palette);
}

QPixmap SettingsRow::iconPixmap(const SettingsRowIcon& icon, int side, const QWidget* on) {
    const qreal ratio = on ? on->devicePixelRatioF() : 1.0;
    const QColor color = secondaryColor(on ? on->palette() : QPalette());
    QPixmap pixmap = SymbolIcon::pixmap(icon.name, QSize(side, side), color, ratio);
    // Only a symbol falls back to the terminal picture; an asset that yields no pixmap comes back
    // null.
    if (pixmap.isNull() && icon.kind == SettingsRowIcon::Kind::symbol)
        pixmap = SymbolIcon::pixmap(QStringLiteral("terminal"), QSize(side, side), color, ratio);
    return pixmap;
}

void SettingsRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        drawIcon();
}

void SettingsRow::drawIcon() {
    m_glyph->setPixmap(iconPixmap(m_icon, iconSide(), this));
}
