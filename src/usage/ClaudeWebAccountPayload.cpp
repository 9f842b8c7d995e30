/*
 * Decodes the signed-in account's answer and looks up the organization entry that carries the plan
 * tier.
 */
#include "usage/ClaudeWebAccountPayload.h"

#include "support/Log.h"

std::optional<ClaudeWebAccountPayload::Membership::Organization>
ClaudeWebAccountPayload::membership(const QString& organizationID) const {
    Z_TRACE();
    if (!memberships || memberships->isEmpty())
        return std::nullopt;
    for (const Membership& membership : *memberships) {
        // An entry without a uuid is an unset optional, which never equals the id, not even an
        // empty one.
        if (membership.organization.uuid == organizationID)
            return membership.organization;
    }
    return memberships->first().organization;
}

ClaudeWebAccountPayload ClaudeWebAccountPayload::read(const JsonReader& json) {
    ClaudeWebAccountPayload account;
    account.uuid = json.optionalString("uuid");
    account.emailAddress = json.optionalString("emailAddress");
    // A missing list stays unset while an empty one is stored as an empty list; membership()
    // answers none for both.
    if (const auto list = json.optionalArray("memberships")) {
        QList<Membership> memberships;
        for (const JsonReader& item : *list) {
            const JsonReader organization = item.object("organization");
            memberships.append(Membership{Membership::Organization{
                organization.optionalString("uuid"), organization.optionalString("rateLimitTier")}});
        }
        account.memberships = memberships;
    }
    return account;
}
