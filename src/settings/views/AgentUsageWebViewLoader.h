#pragma once

// Finds and loads the web sign-in module (AgentUsageWebViewPlugin) the first
// time a sign-in sheet asks for it, so the browser engine is never loaded
// before. A loaded module stays loaded for the life of the process (the
// engine cannot be unloaded); a failure is tried again on the next call.
//
//   const auto loaded = AgentUsageWebViewLoader::plugin();
//   if (const QString* why = std::get_if<QString>(&loaded)) …   // a sentence for the sheet
//
// Looked for in the module folder of an installation, relative to the
// executable (…/bin/zorvan → …/lib/zorvan), and, for a program that runs
// from the build tree it was built in, in that tree's module folder; nowhere
// else, so nothing outside the installation is ever loaded. Main thread only.

#include "settings/views/AgentUsageWebViewPlugin.h"

#include <QString>
#include <QStringList>

#include <variant>

namespace AgentUsageWebViewLoader {

using Loaded = std::variant<AgentUsageWebViewPlugin*, QString>;

Loaded plugin();

// The module file loaded from `path`, or why it cannot be: missing, or not
// loadable (its text from the loader).
Loaded load(const QString& path);

// The module's file name ("libzorvan_websignin.so").
QString fileName();

// The folders looked in, in order.
QStringList folders();
// Other folders (tests); empty restores the usual ones. Forgets a module
// found before, without unloading it.
void setFoldersForTesting(const QStringList& folders);

} // namespace AgentUsageWebViewLoader
