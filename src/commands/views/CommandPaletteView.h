#pragma once

// The command palette panel: a search field over the result sections, on
// glass, 600 wide. It owns the palette model of one presentation (a new
// panel is made each time the palette opens), binds the field to the query,
// and moves the selection from the field's keys: Up and Down with any
// modifiers, and the bindings of "Select Item Below" and "Select Item Above"
// (Meta+J and Meta+K unless the user chose others), as the View menu has them.
// Return or a click runs a row: recorded as recent, the palette closed, then
// the row's action. Escape closes it. Hovering highlights nothing; only the
// model's selection does.

#include "shell/WindowState.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class CommandPaletteModel;
class ModelContext;
class QLabel;
class QLineEdit;
class QListView;
struct CommandPaletteItem;

class CommandPaletteView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 600;
    static constexpr int maxListHeight = 360;

    // Configures its model with the window, the store context and what opens
    // the settings window; closing sets the window's palette flag to false.
    CommandPaletteView(WindowState* windowState, ModelContext* modelContext,
                       std::function<void()> openSettings, QWidget* parent = nullptr);
    ~CommandPaletteView() override;

    CommandPaletteModel& model() const { return *m_model; }
    QLineEdit& searchField() const { return *m_field; }

    // Runs the selected row, if any; without one the palette stays open.
    void runSelectedItem();
    // Records the row, closes the palette, then runs the row's action.
    void run(const CommandPaletteItem& item);
    void dismiss();

    // The panel's height for its current content.
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Selection keys of the field: true when handled.
    bool handleKeyPress(int key, Qt::KeyboardModifiers modifiers);
    void sectionsDidChange();
    void selectionDidChange();
    int listContentHeight() const;

    QPointer<WindowState> m_windowState;
    CommandPaletteModel* m_model = nullptr;
    QLineEdit* m_field = nullptr;
    QWidget* m_divider = nullptr;
    QWidget* m_listBox = nullptr;
    QListView* m_list = nullptr;
    QLabel* m_noResults = nullptr;
    class Rows;
    Rows* m_rows = nullptr;
};
