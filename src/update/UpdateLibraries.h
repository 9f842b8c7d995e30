#pragma once

// libcrypto (signature checks) and libzip (release archives) are loaded when
// an update is first verified or unpacked, not with the program: nothing
// before an update needs them. UpdateLibraries.cpp defines each of their
// functions the update calls and forwards it to the loaded library.

#include <QString>

namespace UpdateLibraries {

// Why signatures cannot be checked here (libcrypto could not be loaded or
// lacks a function), or empty when they can. Loads the library at its first
// call.
const QString& cryptoFailure();

// Why release archives cannot be read here, or empty when they can.
const QString& zipFailure();

} // namespace UpdateLibraries
