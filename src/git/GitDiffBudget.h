#pragma once

// How much of one file's diff the git panel reads, in the display budget's
// measure. A line keeps what the budget shows of one text; the diff as a
// whole is drawn by a list that lays out only the rows on screen, so what
// bounds it is the memory and the reading of the rows it holds: a fixed
// number of budgets, each row counting its text and its own cost.

#include "support/DisplayBudget.h"

#include <QtGlobal>

namespace GitDiffBudget {

// The most of one line kept for showing.
inline constexpr qsizetype lineWeight = DisplayBudget::limit;
// What a row costs beside its text (its record, gutters and prefix).
inline constexpr qsizetype rowWeight = 32;
// The most one side of a file's diff loads: about 2 Mi characters, or
// 64 Ki rows of short lines.
inline constexpr qsizetype loadWeight = 128 * DisplayBudget::limit;
// A file with a side bigger than this is not read at all (8 MiB): the diff
// of two such files costs seconds and hundreds of megabytes, whatever of it
// is then shown.
inline constexpr qint64 fileBytes = qint64(4) * loadWeight;

} // namespace GitDiffBudget
