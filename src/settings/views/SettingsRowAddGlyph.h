#pragma once

// A trailing plus glyph for a settings row that adds something.

#include <QLabel>

class SettingsRowAddGlyph : public QLabel {
    Q_OBJECT
public:
    explicit SettingsRowAddGlyph(QWidget* parent = nullptr);
};
