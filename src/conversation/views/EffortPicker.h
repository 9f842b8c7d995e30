#pragma once

// Chooses the reasoning effort among the chosen model's efforts; shown only
// while the model has some.

#include "conversation/views/PickerButton.h"

class EffortPicker : public PickerButton {
    Q_OBJECT
public:
    explicit EffortPicker(InputBarState& state, QWidget* parent = nullptr);

    void select(const QString& id) override;
    void refresh() override;

protected:
    InputBarPickerSheet* makeSheet() override;
};
