#include "shell/views/WindowCloseKeys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QShortcut>
#include <QTextEdit>
#include <QWidget>

namespace {

const QKeySequence closeKey(Qt::CTRL | Qt::Key_W);

// Whether `widget` is a field whose text the user may be editing.
bool isEditing(const QWidget* widget) {
    if (const auto* line = qobject_cast<const QLineEdit*>(widget))
        return !line->isReadOnly();
    if (const auto* text = qobject_cast<const QTextEdit*>(widget))
        return !text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return !plain->isReadOnly();
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget))
        return !spin->isReadOnly();
    if (const auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->isEditable();
    return false;
}

// Escape for one window. It sees the key only after the focused widget and
// its parents have let it pass, so a control that uses Escape keeps it.
class EscapeCloses : public QObject {
public:
    explicit EscapeCloses(QWidget* window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_window || event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier)
            return false;
        QWidget* focus = m_window->focusWidget();
        if (focus && isEditing(focus)) {
            // Ends the editing; the next Escape closes.
            focus->clearFocus();
            return true;
        }
        m_window->close();
        return true;
    }

private:
    QWidget* m_window;
};

// Ctrl+W for the dialogs: a key press that no shortcut took, in a dialog.
class DialogCloseKey : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (QKeySequence(key->keyCombination()) != closeKey)
            return false;
        auto* dialog = qobject_cast<QDialog*>(static_cast<QWidget*>(watched)->window());
        if (!dialog)
            return false;
        dialog->reject();
        return true;
    }
};

} // namespace

namespace WindowCloseKeys {

void install(QWidget* window) {
    installForDialogs();
    auto* close = new QShortcut(closeKey, window);
    close->setObjectName(QStringLiteral("window.close"));
    close->setContext(Qt::WindowShortcut);
    QObject::connect(close, &QShortcut::activated, window, [window] { window->close(); });
    window->installEventFilter(new EscapeCloses(window));
}

void installForDialogs() {
    static QPointer<DialogCloseKey> installed;
    if (installed || !qApp)
        return;
    installed = new DialogCloseKey(qApp);
    qApp->installEventFilter(installed);
}

} // namespace WindowCloseKeys
