#pragma once

// The sheet in which the user connects a Linear workspace with a personal API
// key: the key is checked with Linear, kept in the keychain under the
// workspace and the user it belongs to, and the workspace is stored. A
// failure shows in red and the sheet stays open with the key. Cancel closes
// the sheet but lets an add already past its click finish.

#include <QCoro/QCoroTask>
#include <QDialog>

#include <memory>

class AddAccountSheetFooter;
class Persistence;
class QLineEdit;

class AddLinearIntegrationSheet : public QDialog {
    Q_OBJECT
public:
    explicit AddLinearIntegrationSheet(std::shared_ptr<Persistence> container, QWidget* parent = nullptr);

    bool isAdding() const { return m_isAdding; }
    // The footer's rich text with its two help links.
    static QString helpText();
    // Checks `key` (already trimmed), stores it and the workspace, and closes.
    QCoro::Task<> add(QString key);

private:
    void updateButtons();

    std::shared_ptr<Persistence> m_container;
    QLineEdit* m_key = nullptr;
    AddAccountSheetFooter* m_footer = nullptr;
    bool m_isAdding = false;
};
