#pragma once

// A panel laid over a window's content (the command palette, the git panel):
// the content dimmed (black at 0.4, taking every click, which asks the owner
// to close), and the panel on a card of the window's colour, opaque, so no
// text behind it competes with its own. In a translucent window the card is
// near-opaque over a blurred picture of the content, as a material would be.
// The panel comes and goes with a quick fade while it grows from
// `startScale`, settling without overshoot; reversing half-way takes only the
// remaining share of the time. The owner says where a panel stands and when
// it shows; a panel handed over while one shows replaces it at once.

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

class PanelOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int transitionMs = 200;

    // Covers `covered` and follows its geometry, as a child of `parent`:
    // `covered` itself, or the widget `covered` lies in.
    PanelOverlay(QWidget* covered, QWidget* parent, double startScale);

    // 0 hidden, 1 fully shown; in between while the transition runs.
    double presentation() const { return m_progress; }

Q_SIGNALS:
    // A click on the dimmed content around the panel.
    void backdropClicked();

protected:
    // Shows `panel`, a child of this overlay, with the transition; a panel
    // already shown is replaced by it without one.
    void present(QWidget* panel);
    // The shown panel stops taking input and leaves with the transition; it
    // is deleted once faded out.
    void dismiss();
    QWidget* shownPanel() const { return m_panel; }
    QWidget* leavingPanel() const { return m_leaving; }
    // Where `panel` stands fully shown, in this widget's coordinates.
    virtual QRect frameFor(const QWidget* panel) const = 0;
    // The point a panel grows about; by default its frame's centre.
    virtual QPointF growthCentre(const QRect& frame) const;
    // Whether the window is translucent where the panel stands.
    virtual bool translucent() const { return false; }
    // Places the panels for the transition's progress (after a frame changed).
    void layoutPanels();

    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void followCovered();
    void animateTo(double target);
    void applyProgress(double progress);
    void transitionFinished();
    void takeBackdrop();

    QPointer<QWidget> m_covered;
    QPointer<QWidget> m_panel;
    QPointer<QWidget> m_leaving;
    double m_startScale;
    QVariantAnimation* m_transition = nullptr;
    double m_progress = 0;
    QPixmap m_backdrop; // the content as the panel opened, blurred
};
