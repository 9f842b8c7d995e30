#pragma once

// Makes a sheet's window resizable without an upper size limit; its minimum
// size stays what it was.

class QWidget;

namespace ResizableSheet {
void apply(QWidget* sheet);
}
