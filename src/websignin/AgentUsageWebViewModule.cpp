#include "websignin/AgentUsageWebViewModule.h"

#include "websignin/AgentUsageWebView.h"

QWidget* AgentUsageWebViewModule::createWebView(const QUrl& url, const QString& userAgent,
                                                CookiesRead cookiesRead, QWidget* parent) {
    return new AgentUsageWebView(url, userAgent, std::move(cookiesRead), parent);
}
