#include "update/views/AppUpdateViews.h"

#include "settings/views/SettingsGeneralView.h"
#include "update/AppUpdateStore.h"
#include "update/views/SettingsUpdatesSection.h"

#include <QPointer>

void AppUpdateViews::install(AppUpdateStore& updates) {
    // Tests make several applications in turn: a store that is gone builds
    // no section.
    SettingsGeneralView::setUpdatesSection([store = QPointer<AppUpdateStore>(&updates)]() -> QWidget* {
        return store ? new SettingsUpdatesSection(*store) : nullptr;
    });
}
