// The anchor of the start-up bench: a bare application with one main window
// of the size the application opens, saying on standard error when it first
// paints, as the application does.

#include <QApplication>
#include <QMainWindow>

#include <cstdio>

namespace {
class Window : public QMainWindow {
protected:
    void paintEvent(QPaintEvent* event) override {
        QMainWindow::paintEvent(event);
        if (!m_painted) {
            m_painted = true;
            std::fputs("first window painted\n", stderr);
        }
    }

private:
    bool m_painted = false;
};
} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    Window window;
    window.resize(1200, 760);
    window.show();
    return application.exec();
}
