#pragma once

// Durability by path, for what must outlast a crash: a file's content, and a
// rename or a new name in a folder. Paths are as the file system spells them
// (QFile::encodeName), so that a name that is not UTF-8 is met as it is.

#include <QByteArray>

namespace FileSync {

// Makes the entries of `folder` durable (a rename in it, say); a folder that
// cannot be opened is left as it is.
void folder(const QByteArray& folder);

// Makes the content of the file at `path` durable; false if it could not be.
bool file(const QByteArray& path);

} // namespace FileSync
