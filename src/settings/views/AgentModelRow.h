#pragma once

// One model of an agent's list: a switch, the model's name and under it its
// slug. A custom model offers "Remove" in its context menu and on the Delete
// key; other models have no removal.

#include <QFrame>

class AgentModel;
class QCheckBox;

class AgentModelRow : public QFrame {
    Q_OBJECT
public:
    explicit AgentModelRow(const AgentModel& model, QWidget* parent = nullptr);

    QString slug() const { return m_slug; }
    bool isCustom() const { return m_isCustom; }
    QCheckBox* toggle() const { return m_toggle; }
    // The context menu's actions (for a custom model, "Remove").
    QList<QAction*> menuActions() const { return actions(); }

Q_SIGNALS:
    void enabledToggled(bool enabled);
    void removeRequested();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_slug;
    bool m_isCustom = false;
    QCheckBox* m_toggle = nullptr;
};
