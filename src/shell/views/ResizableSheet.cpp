/*
 * Lifts the maximum size of the top-level window holding the given widget and, where that window
 * is a QDialog, shows a size grip.
 */
#include "shell/views/ResizableSheet.h"

#include "support/Log.h"

#include <QDialog>
#include <QWidget>

namespace ResizableSheet {

void apply(QWidget* sheet) {
    Z_TRACE_FREE();
    QWidget* window = sheet->window();
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (auto* dialog = qobject_cast<QDialog*>(window))
        dialog->setSizeGripEnabled(true);
}

} // namespace ResizableSheet
