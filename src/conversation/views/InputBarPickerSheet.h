#pragma once

// The searchable, keyboard-driven chooser behind the agent, model and effort
// pickers: a search field, the rows with their Ctrl+digit hints, an
// empty-state panel, and Cancel, Done and (when given) Settings buttons.
// Committing a row (Done, Return, Ctrl+1…9) calls the apply action with the
// row's identifier and closes the sheet; a click only highlights.
//
// Shown with open() (window-modal, no nested event loop); the picker makes a
// fresh sheet for each presentation.

#include "conversation/InputBarPickerList.h"

#include <QDialog>

#include <functional>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;

class InputBarPickerSheet : public QDialog {
    Q_OBJECT
public:
    InputBarPickerSheet(const QString& title, const QString& searchPrompt,
                        std::vector<InputBarPickerRow> rows, std::optional<QString> selectedID,
                        InputBarPickerEmptyState emptyState, std::function<void()> openSettings,
                        std::function<void(QString)> apply, QWidget* parent = nullptr);

    const InputBarPickerList& list() const { return m_list; }
    QString searchText() const;

    static QIcon icon(const InputBarPickerIcon& icon);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refill();
    void fitHeight();
    void showSelection();
    void commit(const QString& id);
    bool commitDigit(const QKeyEvent& key);
    void openSettingsAndClose();

    InputBarPickerList m_list;
    std::function<void()> m_openSettings;
    std::function<void(QString)> m_apply;
    QLineEdit* m_search = nullptr;
    QListWidget* m_rows = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_noResults = nullptr;
    QPushButton* m_done = nullptr;
    bool m_filling = false;
};
