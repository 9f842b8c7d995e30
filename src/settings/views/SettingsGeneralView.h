#pragma once

// The General pane: the Updates section of self-update, then the Danger
// Zone with the confirmed reset, which forgets every project with its
// conversations, every integration with its keychain credentials and every
// configured agent. The reset runs in the background; a failure is logged.

#include <QWidget>

#include <functional>
#include <memory>

class Persistence;
class QMessageBox;

class SettingsGeneralView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsGeneralView(std::shared_ptr<Persistence> container, QWidget* parent = nullptr);

    // Builds the Updates section; self-update installs it at start-up (a
    // factory that builds nothing leaves the section out).
    using SectionFactory = std::function<QWidget*()>;
    static void setUpdatesSection(SectionFactory factory);

    // Starts the reset and returns at once.
    void eraseAllData();

private:
    void confirmErase();

    std::shared_ptr<Persistence> m_container;
    QMessageBox* m_confirmation = nullptr;
};
