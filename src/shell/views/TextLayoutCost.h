#pragma once

// What laying text out costs Qt on this machine, with the fonts it has, so
// what is judged by it (how much of a reply is shown, whether a paste is
// held) is judged alike in every process and every home of one machine,
// whatever was laid out before and whatever else the machine was doing.
//
// The measure is the least of many rounds spread over a moment (a moment's
// load stretches some rounds, not all); what other text costs against an
// ASCII letter is the median of each round's own ratio, which a busy core or
// a slow clock stretches alike on both sides. It is taken once and kept in
// the cache folder under what it depends on (Qt, the faces installed, the
// application's font, the processor): a later start reads it and lays no
// text out to measure; a new face or Qt measures again, in the background,
// at a quiet moment a few seconds after the start.
//
// Nothing of it runs on the GUI thread, and nothing there waits for it: it
// is read or taken off that thread once the first window is up, and until it
// is known, judgements go by the reference rates. Every rate judged by is
// bounded by the reference: one machine's measures spread up to about twice
// (its clock, a busy sibling core, what started beside it), and within that
// of the reference every machine judges by the reference itself, so a paste
// near the line is held or not, and a reply cut alike, in every home; only
// a machine measured slower than that judges by its own (halved) measure.
// Only a measure this machine took finds characters no face draws cheaper
// than the reference (a machine with few faces, where Qt's search of them
// is cheap): one taken here is kept with a stamp of this machine's identity,
// and believed at every later start whatever it says; a kept one without
// that stamp (a home shared or restored from another machine, rates written
// by hand) makes judgements more careful than the reference, never less,
// and a start that reads such a one takes its own. A process that has been
// judging by one measure and takes another judges by it only where it is
// more careful: it never judges one paste two ways.
//
//   TextLayoutCost::install();    // at start-up: the display budget weighs by it
//   TextLayoutCost::prepare(app); // once the window is up

#include <QObject>
#include <QStringView>
#include <QtGlobal>

#include <optional>

class QTextDocument;

namespace TextLayoutCost {

// Microseconds a code unit (an emoji's: a unit of weight), laid out as the
// views lay text out: wrapped at word boundaries, 400 px wide (as narrow as
// a reply or the prompt is: more lines cost more), at 14 px in the
// application's font.
struct Rates {
    double latin = 0;    // ASCII prose
    double ordinary = 0; // ordinary text of the scripts this machine's fonts draw, in one line
    double undrawn = 0;  // characters no installed face draws
    double emoji = 0;    // emoji, a unit of their weight
};

// This machine's measure as this process has it, kept or taken; none until
// it is known. Never waits.
std::optional<Rates> measured();
// What judgements go by: the measure within its margin (above), or the
// reference rates while it is not known. Never waits.
Rates judged();
// Whether this process is done with the measure: kept and believed, or
// taken here.
bool isSettled();

// What a character no installed face draws weighs in the display budget:
// what it costs against an ASCII letter as judged (within the reference,
// above); 0 while the measure is not known.
qsizetype undrawnCharacterWeight();

// What laying out `line` costs, in milliseconds, as the judged rates tell.
double lineLayoutMs(QStringView line);

// Sets the characters no installed face draws in `document` in their own
// font without falling back to other faces: Qt draws them as the same empty
// box, without searching every fallback face for each of them at every
// layout (which makes them cost tens of ordinary letters with many faces).
void spareFallbackSearch(QTextDocument& document);

// Says on the GUI thread when what judgements go by has changed (a measure
// read or taken), so what was judged before can be judged again.
class Changes : public QObject {
    Q_OBJECT
public:
    Changes();
Q_SIGNALS:
    void judgedChanged();
};
// None before install().
Changes* changes();

// Makes the display budget weigh a character no installed face draws by
// this machine's measure, once it is known. On the GUI thread.
void install();

// When a measure not kept is taken: at a quiet moment some seconds after the
// start, as the application does, or at once (a test, a bench).
enum class Start { atQuietMoment, now };
// Reads the kept measure, or takes one (above), on a thread of its own. The
// work ends with `owner`, or as the application quits: it is waited for
// only while it lays text out (a few milliseconds), never while it reads or
// writes a file, which may not answer.
void prepare(QObject& owner, Start start = Start::atQuietMoment);

} // namespace TextLayoutCost
