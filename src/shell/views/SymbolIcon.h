#pragma once

// Icons for the symbol names the interface uses ("arrow.triangle.branch",
// "trash", "AgentClaude" ...). Every symbol the table knows is its bundled
// template, whatever icon theme the desktop sets: a theme icon of the same
// name never wins. Templates are monochrome and take the palette's text
// colour when drawn, so they read on light and dark backgrounds alike; that
// colour is all a desktop theme gives them.

#include "model/AgentType.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

namespace SymbolIcon {

// The icon of a symbol name. A name the table does not know is looked up in
// the icon theme as it stands (so freedesktop names work too); the icon is
// null when neither has it.
QIcon icon(const QString& symbolName);

// The image of an agent kind ("AgentClaude" and so on, see AgentTypes::iconName).
QIcon agentIcon(AgentType type);

// The symbol drawn at `size` (device-independent pixels, for the screen's
// pixel ratio `devicePixelRatio`), templates in `color`. Null for an unknown
// symbol.
QPixmap pixmap(const QString& symbolName, QSize size, const QColor& color, qreal devicePixelRatio = 1.0);

// The symbols that have a bundled template (they never come out null).
QStringList bundledNames();

} // namespace SymbolIcon
