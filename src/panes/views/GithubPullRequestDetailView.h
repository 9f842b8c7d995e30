#pragma once

// A pull request's page in the detail column: a header with its title over
// "#number" and its repository, an "Open on GitHub" link (only for an http
// or https address with a host), and every changed file with its diff as one
// flat list: file headers with +N and −N, the notice of a file without diff
// text, hunk headers, and lines with both line numbers, prefix and tint.
//
// Each time it is shown it has GitHub's files of the pull fetched again into
// the detail cache (failures are dropped). It shows what the cache row holds,
// rebuilding the rows off the main thread whenever the row gets a new fetch
// date; a rebuild overtaken by a newer one (or by another pull) is dropped.
// A fetch whose answer is over the answer limit leaves a sentence saying so
// where the files would be, when none are cached.
// Rows can be selected (click, Shift-click, drag) and copied with Ctrl+C.

#include "panes/GithubPullDiffRow.h"
#include "support/PersistentIdentifier.h"

#include <QUrl>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class CancelToken;
class Persistence;
class ElidedLabel;
class QLabel;
class QListView;
class QPushButton;
class ViewTask;

class GithubPullRequestDetailView : public QWidget {
    Q_OBJECT
public:
    using UrlOpener = std::function<void(const QUrl&)>;

    GithubPullRequestDetailView(std::shared_ptr<Persistence> container, const PersistentIdentifier& pull,
                                QWidget* parent = nullptr);

    // The address to open for a pull's `url`: only http and https with a host.
    static std::optional<QUrl> webLink(const QString& url);
    // The text Ctrl+C copies for a row.
    static QString copyText(const GithubPullDiffRow& row);

    // Shows another pull request (the page stays on screen).
    void setPull(const PersistentIdentifier& pull);
    // Replaces the desktop's opener (tests).
    void setUrlOpener(UrlOpener opener) { m_opener = std::move(opener); }

    const QList<GithubPullDiffRow>& rows() const;
    QListView& list() const { return *m_list; }
    // The selected rows' text, one row a line, in list order.
    QString selectedText() const;
    void copySelection() const;

Q_SIGNALS:
    // The rows were replaced.
    void rowsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Pull {
        PersistentIdentifier id;
        QString title;
        qint64 number = 0;
        QString repositoryName;
        QString url;
        std::optional<QString> host; // none without an account
        QString username;
    };
    void readPull(const PersistentIdentifier& id);
    void showHeader();
    // Rebuilds the rows when the cache row's fetch date (or the pull) changed.
    void followCache();
    QCoro::Task<> load(CancelToken token);
    QCoro::Task<> rebuild(QByteArray filesData, quint64 generation);
    // Says in the files area why no file is shown: the last fetch's answer
    // was over the answer limit (cached rows, when any, still show).
    void setFilesTooLarge(bool tooLarge);
    void showNotShown();

    std::shared_ptr<Persistence> m_container;
    Pull m_pull;
    UrlOpener m_opener;
    ElidedLabel* m_title = nullptr;
    QLabel* m_number = nullptr;
    QLabel* m_repository = nullptr;
    QPushButton* m_open = nullptr;
    QListView* m_list = nullptr;
    QLabel* m_notShown = nullptr;
    bool m_filesTooLarge = false;
    class RowModel;
    RowModel* m_model = nullptr;
    ViewTask* m_refresh = nullptr;
    std::optional<QString> m_rebuildKey; // the pull's URL and the cache row's fetch date
    quint64 m_generation = 0;
};
