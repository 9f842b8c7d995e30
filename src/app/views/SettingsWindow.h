#pragma once

// The single settings window: a busy indicator while the store opens, the
// failure's text (uncoloured) when it cannot, and the settings once it is
// open. It follows the store's state without being reopened. Ctrl+W closes
// it, and so does Escape outside a field being edited.

#include <QWidget>

class Zorvan;

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(Zorvan& app, QWidget* parent = nullptr);

private:
    void showPersistence();

    Zorvan& m_app;
    QWidget* m_body = nullptr;
};
