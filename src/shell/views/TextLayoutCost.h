#pragma once

// What laying text out costs Qt on this machine, with the fonts it has, so
// what is judged by it (how much of a reply is shown, whether a paste is
// held) is judged alike in every process, whatever was laid out before and
// whatever else the machine was doing. It is the least of many rounds spread
// over a moment (a moment's load stretches some rounds, not all), taken once
// and kept in the cache folder under what it depends on (Qt, the faces
// installed, the application's font, the processor): a later start reads it,
// and a new face or Qt measures again. One taken while every core was busy
// is replaced, once, by one taken while the machine is quiet. A character no installed face draws
// costs what searching this machine's fallback faces costs: a few ASCII
// letters' worth with a few faces, tens with hundreds.
//
//   TextLayoutCost::install();   // at start-up: the display budget weighs by it
//   TextLayoutCost::prepare(app); // once the window is up

#include <QStringView>
#include <QtGlobal>

class QObject;
class QTextDocument;

namespace TextLayoutCost {

// Microseconds a code unit (an emoji's: a unit of weight), laid out as the
// views lay text out: wrapped at word boundaries, 400 px wide (as narrow as
// a reply or the prompt is: more lines cost more), at 14 px in the
// application's font. Read or measured when first needed, off the calling
// thread (which waits for it), and kept.
struct Rates {
    double latin = 0;    // ASCII prose
    double ordinary = 0; // ordinary text of the scripts this machine's fonts draw, in one line
    double undrawn = 0;  // characters no installed face draws
    double emoji = 0;    // emoji, a unit of their weight
};
Rates rates();

// What a character no installed face draws weighs in the display budget:
// what it costs against an ASCII letter, at least one.
qsizetype undrawnCharacterWeight();

// What laying out `line` costs, in milliseconds, as the rates tell (only
// those of what the line holds are measured).
double lineLayoutMs(QStringView line);

// Sets the characters no installed face draws in `document` in their own
// font without falling back to other faces: Qt draws them as the same empty
// box, without searching every fallback face for each of them at every
// layout (which makes them cost tens of ordinary letters with many faces).
void spareFallbackSearch(QTextDocument& document);

// Makes the display budget weigh a character no installed face draws by
// this machine's measure.
void install();
// Reads or measures the rates off the GUI thread, so the first reply or
// paste that needs them does not wait for them. The work ends with `owner`.
void prepare(QObject& owner);

} // namespace TextLayoutCost
