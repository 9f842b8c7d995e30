#pragma once

// The provider's sign-in page in an embedded browser that keeps nothing on
// disk (an off-the-record profile of its own), presenting the sign-in's user
// agent. Its cookies are mirrored from the cookie store's additions and
// removals and handed on, all of them, on every change, at the end of every
// load and every 2 s.
//
// The cookie store belongs to the profile, which Qt would delete only after
// this view's members are gone; so the view ends it itself: it leaves the
// cookie store first, then deletes the page before the profile and the
// profile before its members. Nothing is handed on once destruction begins.

#include "settings/views/AgentUsageWebViewPlugin.h"

#include <QList>
#include <QNetworkCookie>
#include <QTimer>
#include <QUrl>
#include <QWidget>

class QWebEngineProfile;
class QWebEngineView;

class AgentUsageWebView : public QWidget {
public:
    AgentUsageWebView(const QUrl& url, const QString& userAgent,
                      AgentUsageWebViewPlugin::CookiesRead cookiesRead, QWidget* parent = nullptr);
    ~AgentUsageWebView() override;

private:
    void add(const QNetworkCookie& cookie);
    void remove(const QNetworkCookie& cookie);
    void read();

    AgentUsageWebViewPlugin::CookiesRead m_cookiesRead;
    QList<QNetworkCookie> m_cookies;
    QTimer m_poll;
    QWebEngineProfile* m_profile = nullptr;
    QWebEngineView* m_view = nullptr;
};
