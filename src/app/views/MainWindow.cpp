#include "app/views/MainWindow.h"

#include "app/Zorvan.h"
#include "app/views/RootView.h"
#include "app/views/WindowBackground.h"
#include "support/Log.h"
#include "update/AppUpdateStore.h"

#include <QIcon>
#include <QLabel>
#include <QPainter>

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
        auto* mark = new QLabel;
        mark->setObjectName(QStringLiteral("persistence.loading"));
        mark->setAlignment(Qt::AlignCenter);
        mark->setPixmap(QIcon(QStringLiteral(":/zorvan/zorvan.svg")).pixmap(40, 40, QIcon::Disabled));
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
