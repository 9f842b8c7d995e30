#pragma once

// A project folder the user added. Conversations belong to it and go with it.

#include "model/Model.h"

#include <QDateTime>
#include <QUrl>

class Conversation;
class ModelContext;

class Project final : public Model {
    ZORVAN_ENTITY(Project)
public:
    // `name` absent: the folder's own name.
    Project(const QUrl& pathURL, const std::optional<QString>& name, bool expandedInSidebar,
            qint64 sidebarOrder, const QDateTime& createdAt);

    QUrl path() const { return m_path; }
    // The one form a folder is kept in: "." and ".." and repeated or trailing
    // slashes taken out; symbolic links stay as the user chose them.
    static QUrl canonicalPath(const QUrl& pathURL);
    QString name() const { return m_name; }
    QDateTime createdAt() const { return m_createdAt; }
    bool expandedInSidebar() const { return m_expandedInSidebar; }
    qint64 sidebarOrder() const { return m_sidebarOrder; }

    void updateSidebarOrder(qint64 order);

    // How lists tell projects apart: the full text of the path URL.
    QString identityText() const { return identityText(m_path); }
    static QString identityText(const QUrl& path) { return path.toString(QUrl::FullyEncoded); }
    // The path as the store keeps it, read back.
    static QUrl storedPath(const QString& stored) { return QUrl(stored, QUrl::StrictMode); }
    std::vector<Conversation*> conversations() const;
    // The not-archived conversation prompted last (the first met on a tie).
    Conversation* mostRecentConversation() const;

    // Every project as the sidebar lists them: by sidebar order, and of two
    // with the same order the newer first.
    static std::vector<Project*> inSidebarOrder(ModelContext& context);

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    Project() = default;
    QUrl m_path;
    QString m_name;
    QDateTime m_createdAt;
    bool m_expandedInSidebar = true;
    qint64 m_sidebarOrder = 0;
};
