#pragma once

// Adding a project folder: while the bound flag of the window state is set, a
// folder picker shows (folders only, one); a picked folder is added by a
// project store actor of its own at the top of the project list. A cancelled
// picker does nothing; a failed add is logged and its text shows in the
// window ("This folder is already a project." for a folder added before).

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>

class Persistence;
class QFileDialog;
class QWidget;
class WindowState;

class ProjectImporter : public QObject {
    Q_OBJECT
public:
    using OnPicked = std::function<void(const QUrl&)>;

    ProjectImporter(WindowState& window, std::weak_ptr<Persistence> container, QWidget* dialogParent,
                    OnPicked onPicked = {});
    ~ProjectImporter() override;

    // The picker while it shows; for tests.
    QFileDialog* dialog() const;
    // The text of the last failed add, and its alert while it shows.
    const QString& failure() const { return m_failure; }
    QMessageBox* failureAlert() const { return m_alert; }
    static QString failureText(const std::exception& error);

    // What the picker does with its answer: nothing for none, else the add.
    QCoro::Task<> completed(std::optional<QUrl> folder);

private:
    void presentationChanged();
    void showFailure(const QString& text);

    WindowState& m_window;
    std::weak_ptr<Persistence> m_container;
    QPointer<QWidget> m_dialogParent;
    OnPicked m_onPicked;
    QPointer<QFileDialog> m_dialog;
    QPointer<QMessageBox> m_alert;
    QString m_failure;
};
