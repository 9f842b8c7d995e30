/*
 * Lists the bindable actions and turns a key press into a stored binding for one of them. A row's
 * click sets the action being recorded and installs an application-wide event filter; the filter
 * passes key presses to handleKeyDown, which stores, refuses, cancels or waits for another key.
 * Each way out goes through endRecording, which keeps the recorded action and the filter in step.
 * Rows hold no truth of their own: refreshRows copies it from the config store and the recorded
 * action. The store is held by reference and must outlive the pane, as even the destructor may
 * read it.
 */
#include "settings/views/SettingsKeybindingsView.h"

#include "settings/views/SettingsKeybindingRecorderRow.h"
#include "settings/views/SettingsSection.h"
#include "shell/ConfigStore.h"
#include "shell/views/AlertWidth.h"
#include "shell/views/KeybindingShortcut.h"
#include "support/Log.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScrollArea>
#include <QVBoxLayout>

#include <vector>

namespace {

// Combinations the desktop and the application's own menu keep for
// themselves (quit, close, hide, minimise, settings).
const std::vector<Keybinding>& reservedKeybindings() {
    // Built once on first use. Each entry is a character with the command modifier, which
    // keybinding() derives from Ctrl, so the first one stands for Ctrl+Q.
    static const std::vector<Keybinding> reserved = [] {
        std::vector<Keybinding> list;
        for (const char* key : {"q", "w", "h", "m", ","})
            list.emplace_back(QString::fromLatin1(key), Keybinding::Modifier::command);
        return list;
    }();
    return reserved;
}

} // namespace

SettingsKeybindingsView::SettingsKeybindingsView(ConfigStore& config, QWidget* parent)
    : QWidget(parent), m_config(config) {
    Z_TRACE();
    setObjectName(QStringLiteral("settings.keybindings"));
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setSpacing(18);
    // Walks the full action list once per category, so within a section the rows keep the order of
    // that list.
    for (auto category : KeybindingActions::allCategories) {
        auto* section = new SettingsSection(KeybindingActions::rawValue(category));
        section->setObjectName(QStringLiteral("keybindings.section.") +
                               KeybindingActions::rawValue(category));
        for (auto action : KeybindingActions::all) {
            if (KeybindingActions::category(action) != category)
                continue;
            auto* row = new SettingsKeybindingRecorderRow(KeybindingActions::title(action));
            row->setObjectName(QStringLiteral("keybindings.row.") + KeybindingActions::rawValue(action));
            connect(row, &SettingsKeybindingRecorderRow::toggleRecording, this,
                    [this, action] { toggleRecording(action); });
            // Storing no binding means going back to the default; the row is updated through the
            // store's change signal, not here.
            connect(row, &SettingsKeybindingRecorderRow::resetToDefault, this,
                    [this, action] { m_config.setKeybinding(std::nullopt, action); });
            section->body()->addWidget(row);
            m_rows.insert(action, row);
        }
        if (category == KeybindingActions::Category::conversation)
            section->setFooter(QStringLiteral("Click a shortcut to record a new key combination — it must "
                                              "include Ctrl or Meta. Esc cancels, Backspace restores the "
                                              "default."));
        column->addWidget(section);
    }
    column->addStretch(1);

    SettingsSection::fill(this,
                          SettingsSection::scrolling(form, QStringLiteral("settings.keybindings.form")));

    connect(&config, &ConfigStore::customKeybindingsChanged, this, &SettingsKeybindingsView::refreshRows);
    refreshRows();
}

SettingsKeybindingsView::~SettingsKeybindingsView() {
    // The rows are child widgets and are deleted only by the base destructor, so they can still be
    // refreshed at this point.
    endRecording();
}

void SettingsKeybindingsView::toggleRecording(KeybindingAction action) {
    Z_TRACE_D(KeybindingActions::rawValue(action));
    // Read before endRecording clears it. With one action recording, a click on the same row ends
    // it and returns below, while a click on another row ends it and starts the new one.
    const auto previous = m_recordingAction;
    endRecording();
    if (previous == action)
        return;
    m_recordingAction = action;
    // Application-wide, so a key pressed in any window is taken before its
    // shortcuts are matched; removed again when the recording ends.
    qApp->installEventFilter(this);
    m_filtering = true;
    refreshRows();
}

void SettingsKeybindingsView::endRecording() {
    // Remembered before the reset, since the rows must be refreshed after it to lose the recording
    // prompt. Calling this with nothing recording changes nothing.
    const bool wasRecording = m_recordingAction.has_value();
    m_recordingAction.reset();
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
    if (wasRecording)
        refreshRows();
}

bool SettingsKeybindingsView::handleKeyDown(const QKeyEvent& event) {
    if (!m_recordingAction)
        return false;
    // Copied, because endRecording empties the optional.
    const KeybindingAction recorded = *m_recordingAction;
    // Backspace and Esc act whatever modifiers are held.
    if (event.key() == Qt::Key_Backspace) {
        // Stored before the recording ends, so the refresh in endRecording already reads the
        // default.
        m_config.setKeybinding(std::nullopt, recorded);
        endRecording();
        return true;
    }
    if (event.key() == Qt::Key_Escape) {
        endRecording();
        return true;
    }
    const auto binding = keybinding(event.key(), event.modifiers());
    // A press that makes no binding, such as a letter without Ctrl or Meta, is swallowed and the
    // recording goes on.
    if (!binding)
        return true;
    for (const Keybinding& reserved : reservedKeybindings())
        if (*binding == reserved) {
            reject(binding->displayString() + QStringLiteral(" is reserved by the system."));
            return true;
        }
    for (auto other : KeybindingActions::all) {
        // The recorded action itself is skipped, so pressing the shortcut it already has is
        // accepted rather than reported as taken.
        if (other != recorded && m_config.keybinding(other) == *binding) {
            reject(binding->displayString() + QStringLiteral(" is already used by “") +
                   KeybindingActions::title(other) + QStringLiteral("”."));
            return true;
        }
    }
    // A fixed command of the menus with the same shortcut would make Qt
    // fire neither of the two.
    if (const QString command = KeybindingShortcut::fixedCommandHolding(*binding); !command.isEmpty()) {
        reject(binding->displayString() + QStringLiteral(" is already used by “") + command +
               QStringLiteral("”."));
        return true;
    }
    m_config.setKeybinding(binding, recorded);
    endRecording();
    return true;
}

std::optional<Keybinding> SettingsKeybindingsView::keybinding(int key, Qt::KeyboardModifiers modifiers) {
    // The key's character as the shortcut matcher reads it, so that what is
    // recorded here is what fires later.
    const QString character = KeyPress::fromKeyCode(key, modifiers).key.toLower();
    // Counted in code points, so a character outside the basic plane, two UTF-16 units long, still
    // counts as one. Keys with no character or several are turned down, and so are control
    // characters: Tab at 0x09 fails, a space at 0x20 passes.
    const QList<uint> scalars = character.toUcs4();
    if (scalars.size() != 1 || scalars.front() < 0x20)
        return std::nullopt;
    // Qt's Ctrl becomes command and Meta becomes control. Ctrl with a key whose character is K
    // gives k with command; Alt or Shift may be added but do not suffice alone.
    Keybinding::Modifiers held;
    if (modifiers.testFlag(Qt::MetaModifier))
        held |= Keybinding::Modifier::control;
    if (modifiers.testFlag(Qt::AltModifier))
        held |= Keybinding::Modifier::option;
    if (modifiers.testFlag(Qt::ShiftModifier))
        held |= Keybinding::Modifier::shift;
    if (modifiers.testFlag(Qt::ControlModifier))
        held |= Keybinding::Modifier::command;
    if (!held.testFlag(Keybinding::Modifier::command) && !held.testFlag(Keybinding::Modifier::control))
        return std::nullopt;
    return Keybinding(character, held);
}

bool SettingsKeybindingsView::eventFilter(QObject* watched, QEvent* event) {
    // The receiver is not looked at: during a recording, keys are taken whichever object they were
    // meant for.
    if (!m_recordingAction)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Claimed, so no shortcut matches; the key then comes as a KeyPress.
        event->accept();
        return true;
    case QEvent::KeyPress:
        return handleKeyDown(static_cast<const QKeyEvent&>(*event));
    // Other events, key releases and mouse clicks among them, go on as usual, so another row can
    // still be clicked while recording.
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void SettingsKeybindingsView::hideEvent(QHideEvent* event) {
    // Without this the filter would go on swallowing keys for the whole application while the pane
    // is out of sight.
    endRecording();
    QWidget::hideEvent(event);
}

void SettingsKeybindingsView::reject(const QString& message) {
    Z_TRACE();
    // One alert is created on the first refusal and reused; only its informative text changes.
    if (!m_alert) {
        const QString title = QStringLiteral("Shortcut Not Saved");
        m_alert = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok, this);
        m_alert->setObjectName(QStringLiteral("keybindings.rejection"));
        m_alert->setTextFormat(Qt::PlainText);
        m_alert->setEscapeButton(QMessageBox::Ok);
        AlertWidth::apply(m_alert);
    }
    // The title again as the alert's heading: not every desktop shows
    // a dialog's title bar.
    m_alert->setInformativeText(message);
    // The filter has to be gone before the alert opens, or Enter and Esc would go to the recording
    // instead of closing it.
    endRecording();
    m_alert->open();
}

void SettingsKeybindingsView::refreshRows() {
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        const Keybinding current = m_config.keybinding(it.key());
        it.value()->setShortcut(current.displayString());
        it.value()->setRecording(m_recordingAction == it.key());
        // Derived by comparison, so recording a combination equal to the default leaves the row
        // uncustomised and its reset button hidden.
        it.value()->setCustomized(current != KeybindingActions::defaultKeybinding(it.key()));
    }
}
