#pragma once

// The web sign-in module's entry: QPluginLoader finds it by its metadata and
// hands the settings window an AgentUsageWebViewPlugin.

#include "settings/views/AgentUsageWebViewPlugin.h"

#include <QObject>

class AgentUsageWebViewModule : public QObject, public AgentUsageWebViewPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID AgentUsageWebViewPlugin_iid)
    Q_INTERFACES(AgentUsageWebViewPlugin)

public:
    QWidget* createWebView(const QUrl& url, const QString& userAgent, CookiesRead cookiesRead,
                           QWidget* parent) override;
};
