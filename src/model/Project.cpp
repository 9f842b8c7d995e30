/*
 * Maps a project to its row in projects and answers what the sidebar asks of it. A new project's
 * path passes through canonicalPath, while read takes the stored text as it is, so an older row
 * can hold another spelling and comparisons must canonicalise both sides. Conversations are not
 * held here but looked up through the context on each call.
 */
#include "model/Project.h"

#include "model/Conversation.h"
#include "model/ModelContext.h"
#include "support/Log.h"

#include <QDir>
#include <QFileInfo>

// For example, /home/me/a/../src/ becomes /home/me/src; a URL that is not a local file comes back
// unchanged.
QUrl Project::canonicalPath(const QUrl& pathURL) {
    if (!pathURL.isLocalFile())
        return pathURL;
    // Lexical only: resolving links would replace the folder the user picked.
    return QUrl::fromLocalFile(QDir::cleanPath(pathURL.toLocalFile()));
}

const EntityInfo& Project::entityInfo() {
    static const EntityInfo info{QStringLiteral("Project"), "projects", nullptr, &Project::makeEmpty};
    return info;
}

Project::Project(const QUrl& pathURL, const std::optional<QString>& name, bool expandedInSidebar,
                 qint64 sidebarOrder, const QDateTime& createdAt) {
    Z_TRACE();
    m_path = canonicalPath(pathURL);
    if (name) {
        m_name = *name;
    } else {
        // The trailing slashes go first because QFileInfo gives an empty file name for a path
        // ending in one: /home/me/src/ yields src. The root path keeps its only slash and so
        // yields an empty name.
        QString path = pathURL.path(QUrl::FullyDecoded);
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        m_name = QFileInfo(path).fileName();
    }
    m_createdAt = createdAt;
    m_expandedInSidebar = expandedInSidebar;
    m_sidebarOrder = sidebarOrder;
}

void Project::updateSidebarOrder(qint64 order) {
    Z_TRACE();
    willChange();
    m_sidebarOrder = order;
}

std::vector<Conversation*> Project::conversations() const {
    // A project that is in no context has nothing to query through, so it reports no
    // conversations.
    if (!context())
        return {};
    return context()->related<Conversation>(this, "project_id", &Conversation::projectRef,
                                            QStringLiteral("id"));
}

std::vector<Project*> Project::inSidebarOrder(ModelContext& context) {
    return context.fetch<Project>({{}, {}, QStringLiteral("sidebar_order, created_at DESC, id DESC")});
}

Conversation* Project::mostRecentConversation() const {
    Conversation* best = nullptr;
    for (Conversation* conversation : conversations()) {
        if (conversation->archived())
            continue;
        // The strict comparison keeps the earlier candidate on a tie, and as conversations() sorts
        // by id that is the lowest id. With none left unarchived the result is null.
        if (!best || best->lastPromptAt() < conversation->lastPromptAt())
            best = conversation;
    }
    return best;
}

void Project::read(const Row& row) {
    m_path = storedPath(row.text("path"));
    m_name = row.text("name");
    m_createdAt = row.date("created_at");
    m_expandedInSidebar = row.boolean("expanded_in_sidebar");
    m_sidebarOrder = row.integer("sidebar_order");
}

void Project::write(RowWriter& w) const {
    // Must stay the same encoding as identityText and be readable by storedPath, which parses
    // strictly: a space is stored as %20.
    w.set("path", m_path.toString(QUrl::FullyEncoded));
    w.set("name", m_name);
    w.set("created_at", m_createdAt);
    w.set("expanded_in_sidebar", m_expandedInSidebar);
    w.set("sidebar_order", m_sidebarOrder);
}
