#include "app/views/MainWindow.h"

#include "app/StartupTimeline.h"
#include "app/Zorvan.h"
#include "app/views/RootView.h"
#include "app/views/WindowBackground.h"
#include "model/Persistence.h"
#include "shell/StoreGuard.h"
#include "shell/views/ErrorCaption.h"
#include "shell/views/Legible.h"
#include "support/ErrorText.h"
#include "support/Log.h"
#include "update/AppUpdateStore.h"

#include <QApplication>
#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>

#include <tuple>
#include <utility>

namespace {

// The application's mark, shown while the store opens. It is drawn, and its
// image read, only if the window paints before the store is open: a clean
// start's store is open by then, a long open (after a crash, on a cold
// disk) shows it.
class LoadingMark : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, QSize(40, 40), rect());
        QIcon(QStringLiteral(":/zorvan/zorvan.svg")).paint(&painter, area, Qt::AlignCenter, QIcon::Disabled);
    }
};

// Repair of the store at `path` from the window: what reads of it goes into
// a new one, off the window's thread; the damaged one is kept beside it.
// `text` then says what Repair did, or `failure` why it could not.
void connectRepair(QPushButton* repair, ErrorCaption* failure, QLabel* text, const QString& path) {
    QObject::connect(repair, &QPushButton::clicked, repair, [repair, failure, text, path] {
        repair->setEnabled(false);
        failure->setError(std::nullopt);
        auto* watcher = new QFutureWatcher<std::pair<bool, QString>>(repair);
        QObject::connect(watcher, &QFutureWatcherBase::finished, repair, [watcher, repair, failure, text] {
            const auto [repaired, said] = watcher->result();
            watcher->deleteLater();
            if (!repaired) {
                repair->setEnabled(true);
                failure->setError(said);
                return;
            }
            repair->hide();
            text->setText(said);
            // What Repair did is no failure: said in the colours around it.
            text->setPalette(text->parentWidget()->palette());
        });
        watcher->setFuture(QtConcurrent::run([path]() -> std::pair<bool, QString> {
            try {
                return {true,
                        Persistence::repair(path).sentence(path) +
                            QStringLiteral(" Quit Zorvan and start it again to use the repaired store.")};
            } catch (const std::exception& error) {
                return {false, ErrorText::describe(error)};
            }
        }));
    });
}

// Above the root view while the store's start has kept files aside: what it
// found, where they are and what to do, until the user dismisses it; and
// while the store is read-only, which no dismissal changes.
QWidget* storeNotice(Zorvan& app, const Persistence& store) {
    auto* notice = new QFrame;
    notice->setObjectName(QStringLiteral("persistence.notice"));
    notice->setAutoFillBackground(true);
    QPalette warm = notice->palette();
    warm.setColor(QPalette::Window, QColor(255, 214, 102));
    warm.setColor(QPalette::WindowText, QColor(40, 30, 0));
    warm.setColor(QPalette::ButtonText, QColor(40, 30, 0));
    notice->setPalette(warm);
    auto* layout = new QHBoxLayout(notice);
    layout->setContentsMargins(16, 10, 12, 10);
    layout->setSpacing(12);
    QStringList sentences;
    if (store.isReadOnly())
        sentences << store.readOnlyReason();
    for (const KeptAside& record : store.keptAside())
        sentences << StoreGuard::keptAside(record);
    if (const std::optional<QString> copies = StoreGuard::keptCopies(store.storePath()))
        sentences << *copies;
    auto* text = new QLabel(sentences.join(QStringLiteral("\n\n")));
    text->setObjectName(QStringLiteral("persistence.notice.text"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse); // the paths, to copy
    layout->addWidget(text, 1);
    // The notice's one action at its right, with the caption its failure shows in.
    const auto action = [layout](const QString& label, const QString& name) {
        auto* failure = new ErrorCaption;
        failure->setObjectName(QStringLiteral("persistence.notice.failure"));
        auto* button = new QPushButton(label);
        button->setObjectName(name);
        auto* side = new QVBoxLayout;
        side->addWidget(button, 0, Qt::AlignRight | Qt::AlignTop);
        side->addWidget(failure);
        side->addStretch();
        layout->addLayout(side);
        return std::pair{button, failure};
    };
    if (store.offersRepair()) {
        QPushButton* repair = nullptr;
        ErrorCaption* failure = nullptr;
        std::tie(repair, failure) =
            action(QStringLiteral("Repair"), QStringLiteral("persistence.notice.repair"));
        connectRepair(repair, failure, text, store.storePath());
        return notice;
    }
    if (store.isReadOnly())
        return notice;
    QPushButton* dismiss = nullptr;
    ErrorCaption* failure = nullptr;
    std::tie(dismiss, failure) =
        action(QStringLiteral("Dismiss"), QStringLiteral("persistence.notice.dismiss"));
    QObject::connect(dismiss, &QPushButton::clicked, notice,
                     [&app, failure] { failure->setError(app.dismissKeptAside()); });
    return notice;
}

} // namespace

MainWindow::MainWindow(Zorvan& app, LowPowerMonitor& power, QWidget* parent)
    : QMainWindow(parent), m_app(app) {
    Z_TRACE();
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Zorvan"));
    resize(1200, 760);
    m_background = new WindowBackground(app.configStore(), power, this);
    connect(&app, &Zorvan::persistenceChanged, this, &MainWindow::showPersistence);
    connect(&app, &Zorvan::keptAsideDismissed, this, [this] {
        if (m_notice)
            m_notice->hide();
    });
    showPersistence();
}

void MainWindow::showFrameFirst(std::function<void()> fill) {
    Z_TRACE();
    m_frameOnly = true;
    m_fill = std::move(fill);
    // The mark would read its image and the views would lay out text: both
    // wait for the frame to be on screen.
    setCentralWidget(new QWidget);
    show();
}

void MainWindow::fillIn() {
    Z_TRACE();
    m_frameOnly = false;
    if (const auto fill = std::exchange(m_fill, {}))
        fill();
    // The bootstrap may bring the store's outcome (the root view with it);
    // what the state is then is shown.
    contentShown();
    showPersistence();
    StartupTimeline::mark(QStringLiteral("first window filled in"));
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::LayoutRequest)
        boundMinimumSize();
    return handled;
}

void MainWindow::boundMinimumSize() {
    // Set here, the minimum is no longer the layout's to raise: a window
    // whose content needs more than its screen holds would grow past it
    // (its columns collapse instead, RootView).
    QSize room = screen()->availableGeometry().size();
    if (isVisible())
        room -= frameGeometry().size() - geometry().size();
    setMinimumSize(layout()->totalMinimumSize().boundedTo(room).expandedTo(QSize(1, 1)));
}

void MainWindow::showEvent(QShowEvent* event) {
    Z_TRACE();
    QMainWindow::showEvent(event);
    if (QWindow* window = windowHandle(); window && !m_screenFollowed) {
        m_screenFollowed = true;
        connect(window, &QWindow::screenChanged, this, &MainWindow::boundMinimumSize);
    }
    boundMinimumSize();
    // A frame is filled in, and its bootstrap run, once it has painted.
    if (!m_frameOnly)
        contentShown();
}

void MainWindow::contentShown() {
    m_app.bootstrap();
    // After the first paint; a later show finds the store started (its
    // repair runs once, its checks only in a copy that can update itself).
    m_app.afterFirstPaint([app = &m_app] { app->updateStore().start(); });
}

void MainWindow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QColor colour = palette().color(QPalette::Window);
    colour.setAlphaF(float(m_background->opacity()));
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), colour);
    QMainWindow::paintEvent(event);
    if (m_frameOnly) {
        // The frame is flushed to the screen as this paint ends; the content
        // is made from the next turn of the event loop.
        if (!std::exchange(m_fillScheduled, true))
            QTimer::singleShot(0, this, &MainWindow::fillIn);
        m_app.windowPainted(false);
        return;
    }
    m_app.windowPainted();
}

void MainWindow::showStoreNotice() {
    const auto& state = m_app.persistence();
    if (!m_root || !state.container)
        return;
    QWidget* notice = storeNotice(m_app, *state.container);
    // The notice comes while the user may be typing (a save met a failed
    // read): the widget that had the keys keeps them as the content moves
    // under the notice, so nothing typed next is lost.
    QPointer<QWidget> typing = QApplication::focusWidget();
    if (typing && !m_root->isAncestorOf(typing))
        typing = nullptr;
    if (m_notice) {
        // The layout hands back the old widget's item; it is ours to delete.
        delete m_notice->parentWidget()->layout()->replaceWidget(m_notice, notice);
        delete m_notice;
    } else {
        if (centralWidget() == m_root)
            takeCentralWidget();
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(notice);
        layout->addWidget(m_root, 1);
        setCentralWidget(content);
    }
    m_notice = notice;
    if (typing && QApplication::focusWidget() != typing)
        typing->setFocus(Qt::OtherFocusReason);
}

void MainWindow::showPersistence() {
    Z_TRACE();
    if (m_frameOnly)
        return; // shown as the frame is filled in
    const auto& state = m_app.persistence();
    using Kind = Zorvan::PersistenceState::Kind;
    switch (state.kind) {
    case Kind::loading: {
        auto* mark = new LoadingMark;
        mark->setObjectName(QStringLiteral("persistence.loading"));
        setCentralWidget(mark);
        break;
    }
    case Kind::ready:
        if (!m_root) {
            m_root = new RootView(m_app.configStore(), state.container, &m_app.gitStore());
            if (state.container->keptAside().empty() && !state.container->isReadOnly())
                setCentralWidget(m_root);
            else
                showStoreNotice();
            // A read or write that failed later: said at once, and again
            // when SQLite's check of the store has answered.
            connect(&m_app, &Zorvan::storeStateChanged, this, &MainWindow::showStoreNotice);
            Q_EMIT rootViewChanged();
        }
        break;
    case Kind::failed: {
        auto* failure = new QLabel(state.failure);
        failure->setObjectName(QStringLiteral("persistence.failed"));
        failure->setTextFormat(Qt::PlainText);
        failure->setWordWrap(true);
        failure->setAlignment(Qt::AlignCenter);
        failure->setTextInteractionFlags(Qt::TextSelectableByMouse); // the paths, to copy
        QPalette legible = failure->palette();
        legible.setColor(QPalette::WindowText, Legible::errorText(legible.color(QPalette::Window)));
        failure->setPalette(legible);
        if (state.repairPath.isEmpty()) {
            setCentralWidget(failure);
            break;
        }
        // A store the start left in place that Repair may still read: the
        // words, the copies kept beside it, and Repair below them.
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(48, 24, 48, 24);
        column->setSpacing(12);
        column->addStretch();
        column->addWidget(failure);
        if (const std::optional<QString> copies = StoreGuard::keptCopies(state.repairPath)) {
            auto* kept = new QLabel(*copies);
            kept->setObjectName(QStringLiteral("persistence.failed.copies"));
            kept->setTextFormat(Qt::PlainText);
            kept->setWordWrap(true);
            kept->setAlignment(Qt::AlignCenter);
            kept->setTextInteractionFlags(Qt::TextSelectableByMouse);
            column->addWidget(kept);
        }
        auto* repair = new QPushButton(QStringLiteral("Repair"));
        repair->setObjectName(QStringLiteral("persistence.failed.repair"));
        auto* caption = new ErrorCaption;
        caption->setObjectName(QStringLiteral("persistence.failed.failure"));
        column->addWidget(repair, 0, Qt::AlignHCenter);
        column->addWidget(caption, 0, Qt::AlignHCenter);
        column->addStretch();
        connectRepair(repair, caption, failure, state.repairPath);
        setCentralWidget(page);
        break;
    }
    }
}
