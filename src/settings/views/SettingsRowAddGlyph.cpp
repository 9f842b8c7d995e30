/*
 * Draws a plus symbol once, 16 pixels wide and in the secondary colour, and keeps the label at its
 * own size.
 */
#include "settings/views/SettingsRowAddGlyph.h"

#include "settings/views/SettingsRow.h"

SettingsRowAddGlyph::SettingsRowAddGlyph(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("settingsRow.add"));
    setPixmap(SettingsRow::iconPixmap(SettingsRowIcon::symbol(QStringLiteral("plus.circle")), 16, this));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}
