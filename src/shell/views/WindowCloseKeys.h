#pragma once

// The keys that close a secondary window, as a Linux desktop's own windows
// close: Ctrl+W closes it, and Escape does once nothing in it has taken the
// key: in a text field being edited, Escape first ends the editing (the field
// lets the focus go), and a control that uses Escape itself (a shortcut being
// recorded, an open popup) keeps it. Main windows get neither: closing one
// by a stray key would lose its place.
//
//   WindowCloseKeys::install(settingsWindow);

class QWidget;

namespace WindowCloseKeys {

// Ctrl+W and Escape for `window` (a top-level widget); the keys live as long
// as it does. Installs the dialogs' Ctrl+W as well.
void install(QWidget* window);

// Ctrl+W for every dialog of the application (sheets, alerts, choosers),
// which close on Escape already: it rejects the dialog the key is pressed
// in. Once per application; later calls do nothing.
void installForDialogs();

} // namespace WindowCloseKeys
