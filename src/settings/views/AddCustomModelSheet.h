#pragma once

// The sheet in which the user adds a model to an agent by hand: a slug, which
// the agent's command line receives unchanged, and an optional display name.
// The agent store actor trims and checks them; its refusal shows in red and
// the sheet stays open with the texts. Escape closes it, adding nothing.

#include "support/PersistentIdentifier.h"

#include <QCoro/QCoroTask>
#include <QDialog>

#include <memory>

class ErrorCaption;
class Persistence;
class QLineEdit;
class QPushButton;

class AddCustomModelSheet : public QDialog {
    Q_OBJECT
public:
    AddCustomModelSheet(PersistentIdentifier agentID, std::shared_ptr<Persistence> container,
                        QWidget* parent = nullptr);

    bool isSaving() const { return m_isSaving; }
    // Adds the model; closes on success.
    QCoro::Task<> save();

private:
    void updateAddButton();

    PersistentIdentifier m_agentID;
    std::shared_ptr<Persistence> m_container;
    QLineEdit* m_slug = nullptr;
    QLineEdit* m_displayName = nullptr;
    ErrorCaption* m_error = nullptr;
    QPushButton* m_add = nullptr;
    bool m_isSaving = false;
};
