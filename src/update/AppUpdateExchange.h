#pragma once

// The one step of an install that replaces the application: the copy the
// install script made beside the running folder and the running folder are
// exchanged by a single renameat2(RENAME_EXCHANGE), so that at every instant
// the folder's path holds one complete release, the old or the new. Right
// before, the copy is checked once more against the MANIFEST that was
// verified when the update was staged (its SHA-256 is passed along): any
// file changed, added or given another mode since refuses the exchange.
//
// The install script runs it through the executable's internal argument:
//
//     zorvan --update-exchange <MANIFEST sha256> <copy> <folder>
//
// Exit status: 0 exchanged; 2 the copy is not what was verified (the reason
// on standard error); 3 the folders could not be exchanged; 64 bad usage.

#include <QString>

class AppUpdateExchange {
public:
    AppUpdateExchange() = delete;

    static constexpr auto argument = "--update-exchange";
    enum Status { exchanged = 0, notVerified = 2, notExchanged = 3, usage = 64 };

    // Whether the command line asks for the exchange (argv[1] is the argument).
    static bool handles(int argc, char** argv);
    // Runs the exchange the command line asks for; returns the exit status.
    static int main(int argc, char** argv);

    // Exchanges two entries of one file system in one step and makes the
    // change durable; false with errno set when it could not.
    static bool exchange(const QString& first, const QString& second);
    // Whether two folders made in `parent` can be exchanged there (this user
    // can write to it and its file system exchanges entries); the trial
    // folders are gone afterwards. False with the reason in `reason`.
    static bool canExchangeIn(const QString& parent, QString* reason = nullptr);
};
