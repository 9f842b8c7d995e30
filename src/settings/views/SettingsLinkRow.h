#pragma once

// A settings row that leads to a page: the row with a chevron after its
// trailing content; a click anywhere on it, or Return or Space while it has
// the focus, activates it.

#include <QFrame>

class SettingsRow;

class SettingsLinkRow : public QFrame {
    Q_OBJECT
public:
    explicit SettingsLinkRow(SettingsRow* row, QWidget* parent = nullptr);

    SettingsRow* row() const { return m_row; }

Q_SIGNALS:
    void activated();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    // Set while a press may still become a click.
    bool m_pressed = false;

private:
    SettingsRow* m_row;
};
