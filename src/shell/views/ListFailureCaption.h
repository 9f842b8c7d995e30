#pragma once

// A list whose read failed says so in its place: the failure's text as an
// error caption over the list's viewport (hiding what rows it still holds)
// while the model's last fetch failed.
//
//   new ListFailureCaption(listView, model);   // owned by the view

#include <QWidget>

class ErrorCaption;
class LiveQueryListModel;
class QAbstractScrollArea;

class ListFailureCaption : public QWidget {
    Q_OBJECT
public:
    ListFailureCaption(QAbstractScrollArea* list, LiveQueryListModel* model);

    ErrorCaption* caption() const { return m_caption; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();

    LiveQueryListModel* m_model;
    ErrorCaption* m_caption = nullptr;
};
