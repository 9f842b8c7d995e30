#pragma once

// Whether any face this machine's font configuration holds draws a
// character. Qt draws a character no face has only after searching every
// fallback face for it, at each layout: on a machine with hundreds of faces
// that costs tens of times what an ordinary character does. The answer comes
// from one union of every face's coverage, read from the font configuration
// on first use (a few milliseconds; the layout measure reads it off the GUI
// thread once the first window is up) and kept; a look-up is a bit test,
// safe from any thread, and never waits on another thread's read.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace FontCoverage {

// True also where there is no font configuration to ask: nothing is then
// known to cost more.
bool isDrawn(char32_t c);
// Names the faces the configuration holds (each one's file, index and
// version) with what they draw: it changes when a face is installed, removed
// or updated. Empty where there is no font configuration to ask.
QByteArray facesFingerprint();
// The family the font configuration draws emoji with (its "emoji" alias),
// when one of its faces draws them; empty otherwise. Read once.
QString emojiFamily();

} // namespace FontCoverage
