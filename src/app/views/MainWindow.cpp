#include "app/views/MainWindow.h"

#include "app/Zorvan.h"
#include "app/views/RootView.h"
#include "app/views/WindowBackground.h"
#include "support/Log.h"
#include "update/AppUpdateStore.h"

#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QStyle>

namespace {

// The application's mark, shown while the store opens. It is drawn, and its
// image read, only if the window paints before the store is open: at
// start-up the store opens as the window shows, so it never is.
class LoadingMark : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, QSize(40, 40), rect());
        QIcon(QStringLiteral(":/zorvan/zorvan.svg")).paint(&painter, area, Qt::AlignCenter, QIcon::Disabled);
    }
};

} // namespace

MainWindow::MainWindow(Zorvan& app, LowPowerMonitor& power, QWidget* parent)
    : QMainWindow(parent), m_app(app) {
    Z_TRACE();
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Zorvan"));
    resize(1200, 760);
    m_background = new WindowBackground(app.configStore(), power, this);
    connect(&app, &Zorvan::persistenceChanged, this, &MainWindow::showPersistence);
    showPersistence();
}

void MainWindow::showEvent(QShowEvent* event) {
    Z_TRACE();
    QMainWindow::showEvent(event);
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
    m_app.windowPainted();
}

void MainWindow::showPersistence() {
    Z_TRACE();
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
            setCentralWidget(m_root);
            Q_EMIT rootViewChanged();
        }
        break;
    case Kind::failed: {
        auto* failure = new QLabel(state.failure);
        failure->setObjectName(QStringLiteral("persistence.failed"));
        failure->setTextFormat(Qt::PlainText);
        failure->setWordWrap(true);
        failure->setAlignment(Qt::AlignCenter);
        failure->setStyleSheet(QStringLiteral("color: red;"));
        setCentralWidget(failure);
        break;
    }
    }
}
