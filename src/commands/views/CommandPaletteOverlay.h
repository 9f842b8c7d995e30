#pragma once

// Lays a window's command palette over its content while the window's
// navigation state has the palette presented: the content's parent dimmed,
// the toolbar strip above the content too (black at 0.4, taking every
// click; a click closes the palette), and the panel centred on the content,
// its top at a quarter of the content's height. Opening and closing
// fade it while the panel grows from 95 %, quickly and without overshoot.
// The panel, and with it the palette model, exists only while presented:
// every opening starts from an empty query.

#include "commands/views/CommandPaletteView.h"
#include "model/ModelContext.h"
#include "shell/WindowState.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QVariantAnimation;

class CommandPaletteOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int transitionMs = 200;
    static constexpr double startScale = 0.95;

    // Covers `content`'s parent (over `content`) and follows its geometry.
    CommandPaletteOverlay(QWidget* content, WindowState* windowState, ModelContext* modelContext);

    // What opens the settings window, or brings it forward: installed by the
    // application for every window's palette.
    static void setOpenSettings(std::function<void()> open);

    // The panel of the current presentation; none while closed (a panel still
    // fading out is no longer this).
    CommandPaletteView* panel() const { return m_panel; }
    // Where the panel stands when fully shown, in this widget's coordinates.
    QRect panelFrame() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void presentedDidChange();
    void followContent();
    // The content's frame, in this widget's coordinates (it covers the parent).
    QRect contentFrame() const;
    void layoutPanel();
    void animateTo(double target);
    void applyProgress(double progress);
    void transitionFinished();

    QPointer<QWidget> m_content;
    QPointer<WindowState> m_windowState;
    QPointer<ModelContext> m_modelContext;
    QPointer<CommandPaletteView> m_panel;
    QPointer<CommandPaletteView> m_leaving;
    QPointer<QWidget> m_focusBefore;
    QVariantAnimation* m_transition = nullptr;
    double m_progress = 0;
};
