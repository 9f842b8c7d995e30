/*
 * Locates the web sign-in module, loads it through QPluginLoader and remembers the plugin.
 * plugin() walks folders() in order, passes the first match to load() and caches a success in the
 * shared State; a failure is logged and returned as a sentence. The state has no lock, so calls
 * must stay on one thread.
 */
#include "settings/views/AgentUsageWebViewLoader.h"

#include "support/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

namespace AgentUsageWebViewLoader {

namespace {

const QString settingsCategory = QStringLiteral("Settings");
const QString moduleFile = QStringLiteral(ZORVAN_WEB_SIGN_IN_MODULE);

struct State {
    QStringList foldersForTesting;
    AgentUsageWebViewPlugin* plugin = nullptr;
};

State& state() {
    static State current;
    return current;
}

// `path` must already be canonical; only the folder is resolved here, and one that doesn't exist
// contains nothing. The added slash keeps "/src/build-old/bin" from counting as inside
// "/src/build".
bool inside(const QString& path, const QString& folder) {
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    return !canonicalFolder.isEmpty() &&
           (path == canonicalFolder || path.startsWith(canonicalFolder + QLatin1Char('/')));
}

} // namespace

QString fileName() {
    return moduleFile;
}

QStringList folders() {
    if (!state().foldersForTesting.isEmpty())
        return state().foldersForTesting;
    const QString programFolder = QCoreApplication::applicationDirPath();
    QStringList result{
        QDir::cleanPath(programFolder + QLatin1Char('/') + QStringLiteral(ZORVAN_MODULE_RELATIVE_DIR))};
    // Only a program of this very build tree looks in it: an installed copy
    // never loads code from wherever it once was built.
    if (inside(QFileInfo(programFolder).canonicalFilePath(), QStringLiteral(ZORVAN_BUILD_DIR)))
        result << QStringLiteral(ZORVAN_MODULE_BUILD_DIR);
    return result;
}

void setFoldersForTesting(const QStringList& folders) {
    state().foldersForTesting = folders;
    // Without this, plugin() would return the cached module and never look in the new folders.
    state().plugin = nullptr;
}

Loaded load(const QString& path) {
    Z_TRACE_FREE();
    if (!QFileInfo(path).isFile())
        return QStringLiteral("The sign-in page can't open: Zorvan's web sign-in module (") + moduleFile +
               QStringLiteral(") is missing from this installation.");
    // Kept for the life of the process: the browser engine cannot be unloaded.
    auto* loader = new QPluginLoader(path, QCoreApplication::instance());
    // instance() loads the library and creates its root object; the cast then checks that it
    // declares this interface.
    if (auto* plugin = qobject_cast<AgentUsageWebViewPlugin*>(loader->instance()))
        return plugin;
    QString reason = loader->errorString();
    // The library did load but offers another interface, so the loader's own text would not
    // explain the failure.
    if (loader->isLoaded())
        reason = path + QStringLiteral(" is not Zorvan's web sign-in module");
    delete loader;
    return QStringLiteral("The sign-in page can't open: Zorvan's web sign-in module failed to load (") +
           reason + QStringLiteral(").");
}

Loaded plugin() {
    Z_TRACE_FREE();
    if (state().plugin)
        return state().plugin;
    const QStringList candidates = folders();
    // Falls back to the first folder when none has the file, so that load() words the
    // missing-module message.
    QString path = QDir(candidates.value(0)).filePath(moduleFile);
    for (const QString& folder : candidates)
        if (QFileInfo(QDir(folder).filePath(moduleFile)).isFile()) {
            path = QDir(folder).filePath(moduleFile);
            break;
        }
    Loaded loaded = load(path);
    if (auto* const* plugin = std::get_if<AgentUsageWebViewPlugin*>(&loaded))
        state().plugin = *plugin;
    else
        Z_LOG_ERROR_CAT(settingsCategory, std::get<QString>(loaded));
    return loaded;
}

} // namespace AgentUsageWebViewLoader
