#pragma once

// One source of plan usage: reads the provider's current usage for what it
// was built with. Failures are AgentUsageError; the refresher treats any
// other error as a transport failure with that error's text.

#include "model/AgentUsageSnapshot.h"

#include <QCoro/QCoroTask>

class AgentUsageFetcher {
public:
    virtual ~AgentUsageFetcher() = default;
    virtual QCoro::Task<AgentUsageSnapshot> fetchUsage() = 0;
};
