/*
 * Stores two line totals exactly as given.
 */
#include "git/GitWorkingCopyStat.h"

#include "support/Log.h"

// Inside the parentheses, parameters hide the members.
GitWorkingCopyStat::GitWorkingCopyStat(qint64 insertions, qint64 deletions)
    : insertions(insertions), deletions(deletions) {
    Z_TRACE();
}
