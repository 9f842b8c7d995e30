#pragma once

// A list whose store read failed says so in its place, in one sentence: that
// the store could not be read and what to do about it, in one voice with the
// store's notice (StoreGuard::unreadableStore). The store's own words (SQLite's) go to the log, where the
// model writes them. The sentence covers the list's viewport (hiding what
// rows it still holds) while the model's last fetch failed; a model with
// failure rows keeps those in view and has the sentence under them.
//
//   new ListFailureCaption(listView, model, container);   // owned by the view

#include <QWidget>

#include <memory>

class ErrorCaption;
class Persistence;
class LiveQueryListModel;
class QAbstractItemView;

class ListFailureCaption : public QWidget {
    Q_OBJECT
public:
    ListFailureCaption(QAbstractItemView* list, LiveQueryListModel* model,
                       std::shared_ptr<Persistence> store);

    ErrorCaption* caption() const { return m_caption; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void place();

    QAbstractItemView* m_list;
    LiveQueryListModel* m_model;
    std::shared_ptr<Persistence> m_store;
    ErrorCaption* m_caption = nullptr;
};
