#pragma once

// The stored types of plan-usage tracking: the plan-usage widget, the usage
// accounts it shows and their lanes.

#include "model/AgentUsageAccountLane.h"
#include "model/AgentUsageWidget.h"
#include "model/AgentUsageWidgetAccount.h"
