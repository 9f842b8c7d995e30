#pragma once

// Chooses among the enabled models of the chosen agent; shown only while an
// agent is chosen.

#include "conversation/views/PickerButton.h"

class ModelPicker : public PickerButton {
    Q_OBJECT
public:
    explicit ModelPicker(InputBarState& state, QWidget* parent = nullptr);

    void select(const QString& id) override;
    void refresh() override;

protected:
    InputBarPickerSheet* makeSheet() override;
};
