#include "support/NotificationHub.h"

#include <QCoreApplication>

NotificationHub::NotificationHub() {
    qRegisterMetaType<PersistentIdentifier>();
    qRegisterMetaType<IntegrationContentUpdate>();
}

NotificationHub& NotificationHub::instance() {
    // Lives for the whole process; its signals may be emitted from any thread.
    static NotificationHub* hub = [] {
        auto* h = new NotificationHub;
        if (QCoreApplication* app = QCoreApplication::instance())
            h->moveToThread(app->thread());
        return h;
    }();
    return *hub;
}
