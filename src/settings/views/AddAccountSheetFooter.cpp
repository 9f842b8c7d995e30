/*
 * Builds the notes, error line and buttons at the foot of an add-account sheet, and switches
 * between the add button and the spinner. Cancel is wired here to reject the sheet, while the add
 * button's click is left for the owner to connect through addButton(). The owner calls setAdding()
 * as its state changes, and the Return handling reads that state back from the button itself.
 */
#include "settings/views/AddAccountSheetFooter.h"

#include "settings/views/SettingsRow.h"
#include "settings/views/SettingsSection.h"
#include "shell/views/ErrorCaption.h"
#include "shell/views/Typography.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

AddAccountSheetFooter::AddAccountSheetFooter(const QString& prefix, const QString& storedNote,
                                             const QString& addTitle, QDialog& sheet, QWidget* leadingNote) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* notes = new QVBoxLayout;
    notes->setSpacing(4);
    if (leadingNote)
        notes->addWidget(leadingNote);
    auto* stored = new QLabel(storedNote);
    Typography::apply(stored, Typography::footnote);
    SettingsRow::makeSecondary(stored);
    notes->addWidget(stored);
    m_error = new ErrorCaption;
    m_error->setObjectName(prefix + QStringLiteral(".error"));
    notes->addWidget(m_error);
    column->addLayout(notes);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(prefix + QStringLiteral(".cancel"));
    // Push buttons in a QDialog are auto-default, so Return could press Cancel. Both buttons turn
    // this off, leaving Return to addOnReturn().
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, &sheet, &QDialog::reject);
    buttons->addWidget(cancel);
    m_spinner = SettingsSection::busyIndicator(prefix + QStringLiteral(".progress"));
    buttons->addWidget(m_spinner);
    m_add = new QPushButton(addTitle);
    m_add->setObjectName(prefix + QStringLiteral(".add"));
    m_add->setAutoDefault(false);
    buttons->addWidget(m_add);
    column->addLayout(buttons);
}

void AddAccountSheetFooter::setAdding(bool adding, bool canAdd) {
    m_spinner->setVisible(adding);
    m_add->setVisible(!adding);
    m_add->setEnabled(canAdd);
}

void AddAccountSheetFooter::addOnReturn(QLineEdit* field) {
    // The button's state is read at each press, so Return during a running add does nothing.
    // click() takes the same path as a mouse press.
    connect(field, &QLineEdit::returnPressed, this, [this] {
        if (!m_add->isHidden() && m_add->isEnabled())
            m_add->click();
    });
}

// The label has no parent yet; the caller must place it in a layout or otherwise own it.
QLabel* AddAccountSheetFooter::headline(const QString& text) {
    auto* title = new QLabel(text);
    QFont font = Typography::sized(title->font(), Typography::body);
    font.setBold(true);
    title->setFont(font);
    return title;
}
