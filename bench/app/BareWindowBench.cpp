// The anchor of the start-up bench: a bare application with one main window
// of the size the application opens, saying on standard error when it first
// paints, with its CPU time and page faults since exec, as the application
// does. Built a second time with one line of text in the window
// (ZORVAN_BARE_TEXT): what any window that shows text pays beside it (the
// font configuration read, the font database filled, a face loaded).

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include <cstdio>

#include <sys/resource.h>
#include <time.h>

namespace {
class Window : public QMainWindow {
protected:
    void paintEvent(QPaintEvent* event) override {
        QMainWindow::paintEvent(event);
        if (!m_painted) {
            m_painted = true;
            timespec cpu{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            std::fprintf(stderr, "first window painted (CPU %.1f ms, %ld page faults)\n",
                         double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6,
                         usage.ru_minflt + usage.ru_majflt);
        }
    }

private:
    bool m_painted = false;
};
} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    Window window;
#ifdef ZORVAN_BARE_TEXT
    window.setCentralWidget(new QLabel(QStringLiteral("A window with one line of text")));
#endif
    window.resize(1200, 760);
    window.show();
    return application.exec();
}
