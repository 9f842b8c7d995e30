#pragma once

// The capsule button shared by the agent, model and effort pickers: shows
// the current choice, and on click or its shortcut presents a fresh picker
// sheet built by the subclass. The choice goes back through the input bar's
// state; what follows from it (a fitting model and effort) is the bar's.

#include "conversation/views/InputBarPickerSheet.h"

#include <QPointer>
#include <QToolButton>

#include <functional>

class InputBarState;

class PickerButton : public QToolButton {
    Q_OBJECT
public:
    // Opens the settings window; absent hides the sheet's settings buttons.
    void setOpenSettings(std::function<void()> openSettings) { m_openSettings = std::move(openSettings); }
    // The sheet on screen, if any.
    InputBarPickerSheet* sheet() const { return m_sheet; }
    void present();
    // Commits a row identifier; one no longer on offer changes nothing.
    virtual void select(const QString& id) = 0;
    // Shows the current choice and whether the button is on offer at all.
    virtual void refresh() = 0;
    QSize sizeHint() const override;
    // Narrower than its text when the window is (its text then ends in "…"):
    // the icon and a few characters.
    QSize minimumSizeHint() const override;

protected:
    PickerButton(InputBarState& state, const QKeySequence& shortcut, const QString& toolTip, QWidget* parent);
    virtual InputBarPickerSheet* makeSheet() = 0;
    // The sheet's apply action: select() on this picker while it lives.
    std::function<void(QString)> applier();
    // A store read of the picker: a failure shows in the input bar's caption.
    void guarded(const char* what, const std::function<void()>& body);
    void paintEvent(QPaintEvent* event) override;

    InputBarState& m_state;
    std::function<void()> m_openSettings;

private:
    QPointer<InputBarPickerSheet> m_sheet;
};
