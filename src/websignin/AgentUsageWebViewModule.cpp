#include "websignin/AgentUsageWebViewModule.h"

#include "websignin/AgentUsageWebView.h"

#include <QCoreApplication>
#include <QOpenGLContext>

// Qt's setter of the context every other context shares with; exported by
// QtGui, declared only in its private headers.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

void deleteShareContext() {
    delete QOpenGLContext::globalShareContext();
    qt_gl_set_global_share_context(nullptr);
}

// The engine draws its pages in a context shared with the windows' and stops
// the process without one. Qt makes that context only for an application that
// asked before it was made (Qt::AA_ShareOpenGLContexts), which would load the
// OpenGL driver at every start; so it is made here, as QGuiApplication would
// make it, when the first page is asked for and before the engine starts. No
// window draws with OpenGL before, so nothing is left unshared. It lives until
// the application ends, after the engine's own clean-up (post routines run
// last added first, and the engine adds its own when it starts).
void shareContextsFromNowOn() {
    if (QOpenGLContext::globalShareContext())
        return;
    auto* context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    // Without OpenGL it stays invalid and the engine draws in software.
    context->create();
    qt_gl_set_global_share_context(context);
    qAddPostRoutine(deleteShareContext);
}

} // namespace

QWidget* AgentUsageWebViewModule::createWebView(const QUrl& url, const QString& userAgent,
                                                CookiesRead cookiesRead, QWidget* parent) {
    shareContextsFromNowOn();
    return new AgentUsageWebView(url, userAgent, std::move(cookiesRead), parent);
}
