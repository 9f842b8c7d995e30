#pragma once

// The foot of a sheet that adds an integration account: an optional note,
// the line saying where the secret is kept, the last failure in red, then
// "Cancel" and the add button, which a small spinner replaces while an add
// runs. Return in the sheet's last field presses the add button (while it
// can be pressed), as a form's default button does. Object names are the
// sheet's prefix with ".error", ".cancel", ".progress", ".add".

#include <QWidget>

class ErrorCaption;
class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class AddAccountSheetFooter : public QWidget {
    Q_OBJECT
public:
    AddAccountSheetFooter(const QString& prefix, const QString& storedNote, const QString& addTitle,
                          QDialog& sheet, QWidget* leadingNote = nullptr);

    ErrorCaption* error() const { return m_error; }
    QPushButton* addButton() const { return m_add; }
    void setAdding(bool adding, bool canAdd);
    // Return in `field` presses the add button while it is shown and enabled.
    void addOnReturn(QLineEdit* field);

    // The sheet's bold title line.
    static QLabel* headline(const QString& text);

private:
    ErrorCaption* m_error = nullptr;
    QProgressBar* m_spinner = nullptr;
    QPushButton* m_add = nullptr;
};
