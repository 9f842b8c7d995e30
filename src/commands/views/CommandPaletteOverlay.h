#pragma once

// Lays a window's command palette over its content while the window's
// navigation state has the palette presented (PanelOverlay: the content's
// parent dimmed, the toolbar strip above the content too, a click on it
// closes the palette, the panel on an opaque card). The panel stands centred
// on the content, its top at a quarter of the content's height,
// and grows from 95 % as it fades in. The panel, and with it the palette
// model, exists only while presented: every opening starts from an empty
// query.

#include "commands/views/CommandPaletteView.h"
#include "model/ModelContext.h"
#include "shell/WindowState.h"
#include "shell/views/PanelOverlay.h"

#include <QPointer>

#include <functional>

class CommandPaletteOverlay : public PanelOverlay {
    Q_OBJECT
public:
    static constexpr double startScale = 0.95;

    // Covers `content`'s parent (over `content`) and follows its geometry.
    CommandPaletteOverlay(QWidget* content, WindowState* windowState, ModelContext* modelContext);

    // What opens the settings window, or brings it forward: installed by the
    // application for every window's palette.
    static void setOpenSettings(std::function<void()> open);

    // The panel of the current presentation; none while closed (a panel still
    // fading out is no longer this).
    CommandPaletteView* panel() const { return qobject_cast<CommandPaletteView*>(shownPanel()); }
    // Where the panel stands when fully shown, in this widget's coordinates.
    QRect panelFrame() const { return frameFor(shownPanel() ? shownPanel() : leavingPanel()); }

protected:
    QRect frameFor(const QWidget* panel) const override;
    QPointF growthCentre(const QRect& frame) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void presentedDidChange();
    // The content's frame, in this widget's coordinates (it covers the parent).
    QRect contentFrame() const;

    QPointer<QWidget> m_content;
    QPointer<WindowState> m_windowState;
    QPointer<ModelContext> m_modelContext;
    QPointer<QWidget> m_focusBefore;
};
