#include "model/StoreActor.h"

#include "support/Log.h"

StoreActor::StoreActor(std::shared_ptr<Persistence> persistence)
    : m_persistence(std::move(persistence)), m_context(m_persistence->makeContext()),
      m_executor(std::make_unique<QThreadPool>()) {
    Z_TRACE();
    m_executor->setMaxThreadCount(1);
}

StoreActor::~StoreActor() {
    drain();
}

void StoreActor::drain() {
    m_executor->waitForDone();
}
