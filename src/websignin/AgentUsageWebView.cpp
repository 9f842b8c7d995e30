/*
 * Shows a page in a web engine view and keeps a list of its profile's cookies for a callback.
 * Store signals change the list through add() and remove() and then call read(); a finished load
 * and the timer call read() alone.
 */
#include "websignin/AgentUsageWebView.h"

#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {
// The value and expiry are left out, so a renewed cookie matches its older self, while "sid" for
// "/" and "sid" for "/api" stay two cookies.
bool sameCookie(const QNetworkCookie& a, const QNetworkCookie& b) {
    return a.name() == b.name() && a.domain() == b.domain() && a.path() == b.path();
}
} // namespace

AgentUsageWebView::AgentUsageWebView(const QUrl& url, const QString& userAgent,
                                     AgentUsageWebViewPlugin::CookiesRead cookiesRead, QWidget* parent)
    : QWidget(parent), m_cookiesRead(std::move(cookiesRead)) {
    setObjectName(QStringLiteral("webSignInView"));
    // No storage name: off the record, so nothing the page sets outlives the
    // view and no other browsing is visible to it.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpUserAgent(userAgent);
    m_view = new QWebEngineView(this);
    // The page is the view's child, which is why deleting the view in the destructor also deletes
    // the page ahead of the profile.
    m_view->setPage(new QWebEnginePage(m_profile, m_view));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    QWebEngineCookieStore* store = m_profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie& cookie) {
        add(cookie);
        read();
    });
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, [this](const QNetworkCookie& cookie) {
        remove(cookie);
        read();
    });
    connect(m_view, &QWebEngineView::loadFinished, this, [this] { read(); });
    m_poll.setInterval(2000);
    connect(&m_poll, &QTimer::timeout, this, [this] { read(); });
    m_poll.start();

    // Comes after the connections above, since the loaded cookies are reported through
    // cookieAdded.
    store->loadAllCookies();
    m_view->load(QWebEngineHttpRequest(url));
}

AgentUsageWebView::~AgentUsageWebView() {
    m_poll.stop();
    disconnect(m_profile->cookieStore(), nullptr, this, nullptr);
    disconnect(m_view, nullptr, this, nullptr);
    m_cookiesRead = nullptr;
    // The page (the view's child) must go before its profile, and both
    // before the members their signals would reach.
    delete m_view;
    // A deleted child leaves its parent's child list, so QWidget's destructor does not delete it
    // again.
    m_view = nullptr;
    delete m_profile;
    m_profile = nullptr;
}

void AgentUsageWebView::add(const QNetworkCookie& cookie) {
    // Replacing in place keeps one entry for each name, domain and path.
    for (QNetworkCookie& kept : m_cookies)
        if (sameCookie(kept, cookie)) {
            kept = cookie;
            return;
        }
    m_cookies.append(cookie);
}

void AgentUsageWebView::remove(const QNetworkCookie& cookie) {
    m_cookies.removeIf([&](const QNetworkCookie& kept) { return sameCookie(kept, cookie); });
}

// The callback may get an empty list or the same one again, so it has to bear repeats.
void AgentUsageWebView::read() {
    if (m_cookiesRead)
        m_cookiesRead(m_cookies);
}
