#pragma once

// The sidebar's list: the pinned views, integrations and projects sections,
// in that order, whose rows select the window's content. The sections are
// the sidebar subsystem's; it installs them through setSections().

#include <QWidget>

#include <functional>

class WindowState;

class SidebarContentView : public QWidget {
    Q_OBJECT
public:
    // Builds the window's section list: one view holding the sections in
    // order, which scrolls itself; its rows write their choice into the
    // window state's content. None leaves the column empty.
    using SectionsFactory = std::function<QWidget*(WindowState&)>;
    static void setSections(SectionsFactory factory);

    explicit SidebarContentView(WindowState& window, QWidget* parent = nullptr);
};
