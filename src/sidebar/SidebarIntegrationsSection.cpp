/*
 * Builds the section's rows by walking the enabled integrations in the order the query returns
 * them and making an entry of each one whose kind and record class agree.
 */
#include "sidebar/SidebarIntegrationsSection.h"

#include "model/Integration.h"
#include "model/PaletteQueries.h"
#include "support/Log.h"

namespace SidebarIntegrationsSection {

std::vector<Entry> entries(ModelContext& context) {
    Z_TRACE_FREE();
    std::vector<Entry> result;
    for (Integration* integration : PaletteQueries::enabledIntegrations(context)) {
        // A record whose kind has no value is passed over, so it cannot fail the whole list.
        const std::optional<IntegrationType> kind = integration->kind();
        if (!kind)
            continue;
        // The cast gives access to the account's own title field and the kind confirms it; both
        // must hold. A new kind needs its own branch here, or its accounts get no row.
        if (auto* github = dynamic_cast<GithubIntegration*>(integration);
            github && *kind == IntegrationType::github)
            result.push_back({integration->id(), integration->uid(), github->username(),
                              QStringLiteral("github"), ContentViewType::github(integration->id())});
        else if (auto* linear = dynamic_cast<LinearIntegration*>(integration);
                 linear && *kind == IntegrationType::linear)
            result.push_back({integration->id(), integration->uid(), linear->workspaceName(),
                              QStringLiteral("linear"), ContentViewType::linear(integration->id())});
        // A kind text that disagrees with its record cannot be made here: no row.
    }
    return result;
}

} // namespace SidebarIntegrationsSection
