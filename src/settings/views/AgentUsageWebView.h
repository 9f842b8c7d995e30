#pragma once

// The provider's sign-in page in an embedded browser that keeps nothing on
// disk (an off-the-record profile of its own), presenting the sign-in's user
// agent. Its cookies are mirrored from the cookie store's additions and
// removals and read into the provider's cookie header on every change, at
// the end of every load and every 2 s; each new header is announced once.

#include "usage/AgentUsageCookieCapture.h"

#include <QList>
#include <QNetworkCookie>
#include <QTimer>
#include <QUrl>
#include <QWidget>

class QWebEngineProfile;
class QWebEngineView;

class AgentUsageWebView : public QWidget {
    Q_OBJECT
public:
    AgentUsageWebView(const QUrl& url, const QString& cookieDomain, const QString& userAgent,
                      QWidget* parent = nullptr);
    ~AgentUsageWebView() override;

    QWebEngineView* view() const { return m_view; }

Q_SIGNALS:
    void cookiesChanged(const QString& cookieHeader);

private:
    void add(const QNetworkCookie& cookie);
    void remove(const QNetworkCookie& cookie);
    void read();

    QWebEngineProfile* m_profile = nullptr;
    QWebEngineView* m_view = nullptr;
    AgentUsageCookieCapture m_capture;
    QList<QNetworkCookie> m_cookies;
    QTimer m_poll;
};
