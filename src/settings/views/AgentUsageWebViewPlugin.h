#pragma once

// What the web sign-in module offers the settings window: the provider's
// sign-in page in an embedded browser. The browser engine is large, so it
// lives in a module of its own (src/websignin) that AgentUsageWebViewLoader
// loads when a sign-in sheet first opens; the application never links it.
//
// Header only, Qt types only: the module and the application share nothing
// else.

#include <QList>
#include <QNetworkCookie>
#include <QString>
#include <QUrl>
#include <QtPlugin>

#include <functional>

class QWidget;

class AgentUsageWebViewPlugin {
public:
    // Every cookie the page holds, of every domain.
    using CookiesRead = std::function<void(const QList<QNetworkCookie>& cookies)>;

    virtual ~AgentUsageWebViewPlugin() = default;

    // A page loading `url` as a browser presenting `userAgent`, keeping
    // nothing on disk and seeing no other browsing. `cookiesRead` is called
    // on the main thread after each change of the page's cookies, at the end
    // of every load and every 2 s, and never once the widget has begun to be
    // destroyed.
    virtual QWidget* createWebView(const QUrl& url, const QString& userAgent, CookiesRead cookiesRead,
                                   QWidget* parent) = 0;
};

#define AgentUsageWebViewPlugin_iid "io.quintell.zorvan.AgentUsageWebViewPlugin/1"
Q_DECLARE_INTERFACE(AgentUsageWebViewPlugin, AgentUsageWebViewPlugin_iid)
