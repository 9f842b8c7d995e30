/*
 * Builds one group of a form as a column: header line, framed box, footer. The constructor makes
 * all three; callers then fill the box through body() and the header through header(), and
 * setFooter() sets the closing note. The static functions build matching controls and wrappers.
 * The controls come back without a parent, so the caller has to place them in a layout.
 */
#include "settings/views/SettingsSection.h"

#include "settings/views/SettingsRow.h"
#include "shell/views/Legible.h"
#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

SettingsSection::SettingsSection(const QString& header, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* headerLine = new QWidget;
    m_header = new QHBoxLayout(headerLine);
    m_header->setContentsMargins(4, 0, 4, 0);
    m_headerLabel = new QLabel(header);
    m_headerLabel->setObjectName(QStringLiteral("settingsSection.header"));
    m_headerLabel->setTextFormat(Qt::PlainText);
    QFont bold = Typography::sized(m_headerLabel->font(), Typography::body);
    bold.setBold(true);
    m_headerLabel->setFont(bold);
    m_header->addWidget(m_headerLabel);
    // Takes the free width, so controls added later stand at the right end.
    m_header->addStretch(1);
    headerLine->setVisible(!header.isEmpty());
    column->addWidget(headerLine);

    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("settingsSection.box"));
    box->setFrameShape(QFrame::StyledPanel);
    m_body = new QVBoxLayout(box);
    m_body->setContentsMargins(10, 8, 10, 8);
    m_body->setSpacing(8);
    column->addWidget(box);

    m_footer = new QLabel;
    m_footer->setObjectName(QStringLiteral("settingsSection.footer"));
    m_footer->setTextFormat(Qt::PlainText);
    m_footer->setWordWrap(true);
    m_footer->setContentsMargins(4, 0, 4, 0);
    Typography::apply(m_footer, Typography::caption);
    SettingsRow::makeSecondary(m_footer);
    // Hidden until setFooter() gets a text, so an empty footer takes no height or spacing in the
    // column.
    m_footer->hide();
    column->addWidget(m_footer);
}

void SettingsSection::setFooter(const QString& text) {
    m_footer->setText(text);
    m_footer->setVisible(!text.isEmpty());
}

QProgressBar* SettingsSection::busyIndicator(const QString& name, int width) {
    auto* busy = new QProgressBar;
    busy->setObjectName(name);
    // Limits that are both 0 put a QProgressBar in its busy state, which shows movement and no
    // value.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(width, 8);
    return busy;
}

QToolButton* SettingsSection::headerButton(const QString& text, const QString& symbol, const QString& name) {
    auto* button = new QToolButton;
    button->setObjectName(name);
    button->setText(text);
    button->setToolTip(text);
    button->setIcon(SymbolIcon::icon(symbol));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setAutoRaise(true);
    return button;
}

QPushButton* SettingsSection::destructiveButton(const QString& text, const QString& name) {
    auto* button = new QPushButton(SymbolIcon::icon(QStringLiteral("trash")), text);
    button->setObjectName(name);
    button->setFlat(true);
    // The red is worked out from the window colour in the button's palette, then written into the
    // style sheet as #rrggbb in place of %1.
    const QColor red = Legible::errorText(button->palette().color(QPalette::Window));
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-align: left; }").arg(red.name()));
    return button;
}

QScrollArea* SettingsSection::scrolling(QWidget* form, const QString& name) {
    auto* scroll = new QScrollArea;
    if (!name.isEmpty())
        scroll->setObjectName(name);
    // The area resizes the form to its viewport, so the form follows the width and scrolls only
    // when its least size no longer fits.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(form);
    return scroll;
}

void SettingsSection::fill(QWidget* page, QWidget* content) {
    // `page` must not have a layout yet: Qt keeps the first one and would refuse this.
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}
