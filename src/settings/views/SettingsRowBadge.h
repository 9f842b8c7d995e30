#pragma once

// A capsule label for a settings row's trailing slot ("Disabled").

#include <QLabel>

class SettingsRowBadge : public QLabel {
    Q_OBJECT
public:
    explicit SettingsRowBadge(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
