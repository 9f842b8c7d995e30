/*
 * Builds the panel's bottom strip and restyles it as the tab and the hints change. The chips are
 * made once in the constructor and only restyled afterwards, while the hint widgets are thrown
 * away and rebuilt for each new list. A click on a chip does not select anything here: it emits
 * select(), and the highlight moves only when setTab() is called. Both parts share the same key
 * cap style and the same softened text colour.
 */
#include "git/views/GitPanelFooter.h"

#include "git/views/GitViewColors.h"
#include "shell/views/Typography.h"
#include "support/Log.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

GitPanelFooter::GitPanelFooter(QWidget* parent) : QWidget(parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("gitPanelFooter"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(12);
    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    // Chips are appended in the order of GitPanelTabs::all, and updateChips() pairs the two by
    // index, so the order must stay the same.
    for (GitPanelTab tab : GitPanelTabs::all) {
        QToolButton* chip = tabChip(tab);
        chips->addWidget(chip);
        m_chips.append(chip);
    }
    row->addLayout(chips);
    row->addSpacing(12);
    // The stretch takes the spare width and so pushes the hints to the trailing edge.
    row->addStretch(1);
    m_hintsRow = new QHBoxLayout;
    m_hintsRow->setSpacing(10);
    row->addLayout(m_hintsRow);
    updateChips();
}

void GitPanelFooter::setTab(GitPanelTab tab) {
    Z_TRACE();
    // No signal is emitted from here, so a handler of select() can call setTab() without starting
    // a loop.
    m_tab = tab;
    updateChips();
}

void GitPanelFooter::setHints(const QList<GitPanelHint>& hints) {
    Z_TRACE();
    // An unchanged list keeps its widgets, which saves rebuilding them on repeated updates.
    if (hints == m_hints)
        return;
    m_hints = hints;
    // takeAt() hands over the layout item but does not delete its widget, so both are deleted
    // here. It returns null once the row is empty, which ends the loop.
    while (QLayoutItem* item = m_hintsRow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const GitPanelHint& hint : m_hints)
        m_hintsRow->addWidget(hintLabel(hint));
}

namespace {
// Secondary text that reads in light and dark: the text colour, softened.
// (The palette's "mid" is a frame shade, too faint on a dark window.)
QString secondaryText() {
    const QColor color = GitViewColors::secondary(QApplication::palette());
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}
} // namespace

// Builds the style for the caps of chips and hints alike; only the text colour depends on the
// flag. The border takes red, green and blue from the secondary colour but has an alpha of its
// own.
QString GitPanelFooter::keyCapStyle(bool emphasised) {
    // Drawn as a key on a keyboard (an outlined cap, deeper at its foot), so
    // "2 Changes" reads as a key and a word, not as a count.
    const QColor edge = GitViewColors::secondary(QApplication::palette());
    return QStringLiteral("font-family: monospace; font-size: %1px; font-weight: 600; min-width: 9px;"
                          "padding: 0px 4px; border: 1px solid rgba(%2,%3,%4,110); border-bottom-width: 2px;"
                          "border-radius: 4px; background: rgba(128,128,128,30); color: %5;")
        .arg(Typography::pixels(Typography::caption))
        .arg(edge.red())
        .arg(edge.green())
        .arg(edge.blue())
        .arg(emphasised ? QStringLiteral("palette(highlight)") : secondaryText());
}

// Makes a chip out of an empty button with two labels laid over it. updateChips() finds those
// labels by their object names, "keyCap" and "title", and uses the result without a null check, so
// the names must match in both places.
QToolButton* GitPanelFooter::tabChip(GitPanelTab tab) {
    Z_TRACE();
    auto* chip = new QToolButton(this);
    chip->setObjectName(QStringLiteral("gitPanelTabChip.") + GitPanelTabs::rawValue(tab));
    chip->setAutoRaise(true);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setToolTip(tr("%1 (%2)").arg(GitPanelTabs::title(tab), GitPanelTabs::key(tab)));
    auto* layout = new QHBoxLayout(chip);
    layout->setContentsMargins(6, 3, 6, 3);
    layout->setSpacing(6);
    auto* cap = new QLabel(GitPanelTabs::key(tab), chip);
    cap->setObjectName(QStringLiteral("keyCap"));
    cap->setTextFormat(Qt::PlainText);
    cap->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(GitPanelTabs::title(tab), chip);
    title->setObjectName(QStringLiteral("title"));
    title->setTextFormat(Qt::PlainText);
    for (QLabel* label : {cap, title})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(cap);
    layout->addWidget(title);
    // The tab is captured by value, since the parameter is gone by the time a click comes.
    connect(chip, &QToolButton::clicked, this, [this, tab] { Q_EMIT select(tab); });
    return chip;
}

void GitPanelFooter::updateChips() {
    for (qsizetype i = 0; i < m_chips.size(); ++i) {
        const bool selected = GitPanelTabs::all[size_t(i)] == m_tab;
        QToolButton* chip = m_chips[i];
        chip->setProperty("selected", selected);
        chip->setStyleSheet(
            selected ? QStringLiteral("QToolButton { background: palette(midlight); border-radius: 6px; }")
                     : QStringLiteral("QToolButton { background: transparent; border-radius: 6px; }"));
        chip->findChild<QLabel*>(QStringLiteral("keyCap"))->setStyleSheet(keyCapStyle(selected));
        chip->findChild<QLabel*>(QStringLiteral("title"))
            ->setStyleSheet(selected ? QStringLiteral("color: palette(text);")
                                     : QStringLiteral("color: %1;").arg(secondaryText()));
        // The style sheets change the labels' fonts: size the chip after them.
        chip->layout()->invalidate();
        // The button has no text or icon of its own, so its minimum size has to come from the
        // layout of its labels.
        chip->setMinimumSize(chip->layout()->sizeHint());
    }
}

// Hints are not clickable and their caps are not emphasised. The box owns both labels, so deleting
// it in setHints() removes them as well.
QWidget* GitPanelFooter::hintLabel(const GitPanelHint& hint) {
    Z_TRACE();
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("gitPanelHint"));
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* cap = new QLabel(hint.key, box);
    cap->setObjectName(QStringLiteral("keyCap"));
    cap->setTextFormat(Qt::PlainText);
    cap->setAlignment(Qt::AlignCenter);
    cap->setStyleSheet(keyCapStyle(false));
    auto* label = new QLabel(hint.label, box);
    label->setObjectName(QStringLiteral("label"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(secondaryText()));
    layout->addWidget(cap);
    layout->addWidget(label);
    return box;
}
