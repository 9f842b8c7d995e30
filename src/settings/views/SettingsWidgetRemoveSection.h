#pragma once

// The "Danger zone" of a widget page: a confirmed removal of the widget. The
// removal runs on its own store actor and is not awaited; `removed` tells the
// page to leave at once.

#include "settings/views/SettingsSection.h"
#include "support/PersistentIdentifier.h"

#include <QMessageBox>
#include <QPointer>

#include <memory>

class Persistence;
class QPushButton;

class SettingsWidgetRemoveSection : public SettingsSection {
    Q_OBJECT
public:
    SettingsWidgetRemoveSection(std::shared_ptr<Persistence> container, PersistentIdentifier widgetID,
                                const QString& title, QWidget* parent = nullptr);

    QPushButton* button() const { return m_button; }
    // The confirmation while it is shown.
    QMessageBox* confirmation() const { return m_confirmation; }
    // Starts the removal and returns at once.
    void remove();

Q_SIGNALS:
    void removed();

private:
    void confirm();

    std::shared_ptr<Persistence> m_container;
    PersistentIdentifier m_widgetID;
    QPushButton* m_button = nullptr;
    QPointer<QMessageBox> m_confirmation;
};
