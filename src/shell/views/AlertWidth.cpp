#include "shell/views/AlertWidth.h"

#include <QEvent>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace AlertWidth {

namespace {

const char* const floorName = "alertWidthFloor";

// Lays the floor into the box's layout just before it shows: the box
// rebuilds its layout whenever its texts or buttons change.
class Floor : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show)
            return false;
        auto* grid = qobject_cast<QGridLayout*>(static_cast<QWidget*>(watched)->layout());
        if (!grid || grid->property(floorName).toBool())
            return false;
        grid->addItem(new QSpacerItem(minimumWidth, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
        grid->setProperty(floorName, true);
        return false;
    }
};

} // namespace

void apply(QMessageBox* box) {
    if (box->property(floorName).toBool())
        return;
    box->setProperty(floorName, true);
    box->installEventFilter(new Floor(box));
}

} // namespace AlertWidth
