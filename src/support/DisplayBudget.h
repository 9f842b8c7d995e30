#pragma once

// The one budget for showing outside text (a reply, a tool's output, a diff,
// a title): what a view lays out of any text, however long, so that no text
// an agent, a server or a file sends holds the GUI thread. The store keeps the
// whole text; a view shows what fits and one line saying how much does not.

#include <QString>
#include <QStringView>

namespace DisplayBudget {

// What showing outside text costs, in ordinary characters: what Qt's layout
// costs, measured per script (bench_layout_cost). Ordinary text of every
// script counts one a code unit, its marks and joiners included. What costs
// tens to hundreds of times more counts more: a character drawn by the emoji
// font counts 32; every further part of an emoji sequence, and every mark
// past the first few on one letter (a stack grows costlier per mark the
// higher it is), count this much a code unit.
inline constexpr qsizetype heavyCharacterWeight = 32;
// A character no installed face draws: Qt searches the fallback faces for it
// at each layout, which costs what this machine's fonts make it cost (little
// with a few faces, tens of times an ASCII letter with hundreds). It weighs
// what laying one out costs against an ASCII letter as judged from this
// machine's measure, bounded by the reference (TextLayoutCost gives it once
// it is known; a kept measure never makes it lighter); until then, and in a
// program that lays out no text, it weighs as an emoji's glyph does.
qsizetype undrawnCharacterWeight();
// Gives the measure: asked at each weighing, it answers at once, 0 while it
// is not known.
void setUndrawnCharacterMeasure(qsizetype (*measure)());

// The most one shown text may weigh: laying it out takes about a frame.
inline constexpr qsizetype limit = qsizetype(16) * 1024;

qsizetype displayWeight(QStringView text);
// What a text is made of, by what laying it out costs: code units of ordinary
// text below U+0300 (Latin and the like) and above it, code units of
// characters no installed face draws, and the weight of the rest (emoji,
// stacked marks, characters outside the first plane).
struct Makeup {
    qsizetype latin = 0;
    qsizetype ordinary = 0;
    qsizetype undrawn = 0;
    qsizetype heavyWeight = 0;
};
Makeup makeup(QStringView text);
// How many code units of `text` fit in `budget`; a cut never splits a
// user-perceived character (a surrogate pair, an emoji sequence joined by
// ZWJ, a letter and its combining marks): it ends before the character it
// would split, unless that is the first and it alone passes the budget (a
// letter under a stack of marks), which is then cut at a code point.
qsizetype shownLength(QStringView text, qsizetype budget = limit);
// How much of prose fits in `budget`: as shownLength, but ending with a
// paragraph (before a blank line) or else a line where one ends in the last
// quarter of what fits, so a cut reply reads to a whole paragraph.
qsizetype shownParagraphs(QStringView text, qsizetype budget = limit);
// Where the end of `text` that fits in `budget` starts, on the same terms.
qsizetype tailStart(QStringView text, qsizetype budget = limit);

// What a view shows of a text cut at both ends: its first `head` code units
// and its code units from `tail` on; what lies between is not shown. A text
// within the budget is shown whole (`head` and `tail` are its size).
struct Cut {
    qsizetype head = 0;
    qsizetype tail = 0;
    bool isWhole(QStringView text) const { return head >= text.size(); }
};
// A log's verdict is at its end and its cause at its start: the budget is
// split between both, and each side prefers to cut at a line's end when
// one lies near the cut.
Cut headAndTail(QStringView text, qsizetype budget = limit);

// How many characters a text holds, as "N more characters not shown" counts
// them: Unicode code points, so an emoji outside the first plane (two UTF-16
// units) is one.
qsizetype characterCount(QStringView text);

// The line after a text cut short, given how many characters of it are not
// shown (characterCount of what is left out): "… 1,871,072 more characters
// not shown (the whole message is kept)."
QString notShownLine(qsizetype hidden);
// The same line after `text` shown up to `shown` code units: it counts the
// characters left out (a surrogate pair is one), not their units.
QString notShownLine(QStringView text, qsizetype shown);
// The line between the head and the tail of `text` cut by `cut`. Such a
// text (a log, an error, a command's output) may itself be what was kept of
// more (the part of an answer that was read): the line claims only what
// the view's Copy gives, "… 12 more characters not shown (Copy takes all of
// it)."
QString notShownLine(QStringView text, Cut cut);

} // namespace DisplayBudget
