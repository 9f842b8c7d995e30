/*
 * Starts a pin as a coroutine that nobody waits for and that logs its own failure.
 */
#include "panes/PinnedViewPin.h"

#include "model/PinnedItemModelActor.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <exception>

namespace PinnedViewPin {

namespace {

// Both parameters are taken by value: the coroutine owns them after start() has returned, when
// references to the caller's objects could dangle.
QCoro::Task<> pinDetached(std::shared_ptr<Persistence> container, PinnedItemSpec spec) {
    try {
        PinnedItemModelActor pins(container);
        auto pinning = pins.pin(std::move(spec));
        co_await std::move(pinning);
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("pin failed: ") + ErrorText::describe(error));
    }
}

} // namespace

void start(std::shared_ptr<Persistence> container, PinnedItemSpec spec) {
    Z_TRACE_FREE();
    auto task = pinDetached(std::move(container), std::move(spec));
    Q_UNUSED(task); // runs on by itself; it logs what it catches
}

} // namespace PinnedViewPin
