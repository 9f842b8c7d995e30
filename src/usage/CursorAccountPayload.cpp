/*
 * Takes three optional strings from the answer; each may be absent.
 */
#include "usage/CursorAccountPayload.h"

CursorAccountPayload CursorAccountPayload::read(const JsonReader& json) {
    return {json.optionalString("sub"), json.optionalString("email"), json.optionalString("name")};
}
