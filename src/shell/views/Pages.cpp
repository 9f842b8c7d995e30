#include "shell/views/Pages.h"

#include "support/Log.h"

#include <QHash>
#include <QLabel>
#include <QVBoxLayout>

namespace Pages {

namespace {
QHash<int, ContentFactory>& contentFactories() {
    static QHash<int, ContentFactory> factories;
    return factories;
}
QHash<int, DetailFactory>& detailFactories() {
    static QHash<int, DetailFactory> factories;
    return factories;
}

const char* contentName(ContentViewType::Kind kind) {
    static const char* const names[] = {"github", "linear", "project", "pinned", "latestConversations"};
    return names[int(kind)];
}
const char* detailName(DetailViewType::Kind kind) {
    static const char* const names[] = {"githubPull", "linearIssue", "conversation", "newConversation"};
    return names[int(kind)];
}

// Where a later subsystem's page goes: says which page belongs here.
QWidget* placeholder(const QString& name, const QString& what) {
    auto* page = new QWidget;
    page->setObjectName(name);
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(what, page);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setEnabled(false);
    layout->addWidget(label);
    return page;
}
} // namespace

void setContentPage(ContentViewType::Kind kind, ContentFactory factory) {
    Z_TRACE_FREE();
    contentFactories().insert(int(kind), std::move(factory));
}

void setDetailPage(DetailViewType::Kind kind, DetailFactory factory) {
    Z_TRACE_FREE();
    detailFactories().insert(int(kind), std::move(factory));
}

QString placeholderName(ContentViewType::Kind kind) {
    return QStringLiteral("page.") + QLatin1String(contentName(kind));
}

QString placeholderName(DetailViewType::Kind kind) {
    return QStringLiteral("page.") + QLatin1String(detailName(kind));
}

QWidget* makeContentPage(const ContentViewType& content, WindowState& window) {
    Z_TRACE_FREE();
    if (auto factory = contentFactories().value(int(content.kind())))
        return factory(content, window);
    return placeholder(placeholderName(content.kind()), content.debugText());
}

QWidget* makeDetailPage(const DetailViewType& detail, WindowState& window) {
    Z_TRACE_FREE();
    if (auto factory = detailFactories().value(int(detail.kind())))
        return factory(detail, window);
    return placeholder(placeholderName(detail.kind()), detail.debugText());
}

} // namespace Pages
