/*
 * Supplies fixed colours and maps a diff line's kind to the colours of its row. The row tint and
 * the prefix start from the same green and red, so changing one of these changes both. Secondary
 * text, which context prefixes share, follows the palette passed in.
 */
#pragma once

// The standard colours the git views draw with, in one place.

#include "git/GitWorkingCopyDetails.h"

#include <QColor>
#include <QPalette>

namespace GitViewColors {

inline QColor green() {
    return QColor(0x34, 0xa8, 0x53);
}
inline QColor red() {
    return QColor(0xe5, 0x3e, 0x3e);
}
inline QColor blue() {
    return QColor(0x2f, 0x7c, 0xf6);
}
inline QColor yellow() {
    return QColor(0xd4, 0xa1, 0x06);
}
inline QColor orange() {
    return QColor(0xf0, 0x8a, 0x24);
}
// Text of lesser weight: the window text at half strength.
inline QColor secondary(const QPalette& palette) {
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.55f);
    return color;
}

inline QColor rowBackground(GitDiffLine::Kind kind) {
    QColor color = Qt::transparent;
    if (kind == GitDiffLine::Kind::addition)
        color = green();
    else if (kind == GitDiffLine::Kind::deletion)
        color = red();
    else
        return color;
    // Context lines have already returned: raising the alpha of Qt::transparent would tint them a
    // faint black.
    color.setAlphaF(0.10f);
    return color;
}

inline QColor prefixColor(GitDiffLine::Kind kind, const QPalette& palette) {
    switch (kind) {
    case GitDiffLine::Kind::addition:
        return green();
    case GitDiffLine::Kind::deletion:
        return red();
    // Leaves the switch for the palette-based colour below.
    case GitDiffLine::Kind::context:
        break;
    }
    return secondary(palette);
}

} // namespace GitViewColors
