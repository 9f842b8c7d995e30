#pragma once

// The app-resources card: the application's own processor share ("CPU")
// and memory ("Memory"), sampled once a second while the card is the page
// in view and the application is on screen, and not at all otherwise. Each
// start of sampling drops the rate baseline, so a share spanning the idle
// time is never shown. The monitor lives as long as the card.

#include "sidebar/AppResourceMonitor.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QWindow;

class SidebarAppResourcesView : public QWidget {
    Q_OBJECT
public:
    explicit SidebarAppResourcesView(bool isCurrentPage, AppResourceSampler sampler = AppResourceSampler(),
                                     QWidget* parent = nullptr);

    void setCurrentPage(bool isCurrentPage);
    bool isCurrentPage() const { return m_isCurrentPage; }
    bool isAppOnScreen() const { return m_isAppOnScreen; }
    bool isSampling() const { return m_sampling.isActive(); }
    AppResourceMonitor& monitor() { return m_monitor; }

    // No application state says hidden or suspended, and some window is
    // shown, exposed and not minimised. X11 and Wayland tell of no
    // occlusion, so a covered window counts as on screen.
    static bool appIsOnScreen();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateOnScreen();
    // Starts or stops sampling to match the page and the screen.
    void follow();

    AppResourceMonitor m_monitor;
    bool m_isCurrentPage;
    bool m_isAppOnScreen;
    QTimer m_sampling;
    QPointer<QWindow> m_watched;
};
