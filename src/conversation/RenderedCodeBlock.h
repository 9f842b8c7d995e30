#pragma once

// The display form of one fenced code block: its line count and, for long
// blocks, the first 40 lines shown while collapsed; and what of each the
// view shows: a block from outside may be megabytes, or one line of emoji
// sequences that Qt lays out slowly, so the view shows at most a display
// budget of it (long lines broken), and says how much it leaves out.

#include "support/DisplayBudget.h"

#include <QString>

#include <optional>

struct RenderedCodeBlock {
    static constexpr int collapsedLineLimit = 40;
    // A code block's own budget (its lines do not wrap, and one line of
    // emoji or marks lays out slowly): the one display budget, emoji, stacks
    // of marks and characters no face draws counting more
    // (DisplayBudget::displayWeight).
    static constexpr qsizetype displayBudget = DisplayBudget::limit;

    // A text as shown: its first part within the budget, long lines broken
    // (TranscriptText::withLineBreaks), and the characters left out
    // (DisplayBudget::characterCount).
    struct Shown {
        QString text;
        qsizetype hidden = 0;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    static Shown shown(const QString& text);

    std::optional<QString> language;
    QString source;
    std::optional<QString> collapsedSource;
    qint64 lineCount = 1;
    Shown shownSource;
    std::optional<Shown> shownCollapsed;

    RenderedCodeBlock() = default;
    RenderedCodeBlock(std::optional<QString> language, QString source);

    friend bool operator==(const RenderedCodeBlock&, const RenderedCodeBlock&) = default;
};
