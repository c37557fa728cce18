/*
 * Holds one process-wide store pointer; registering again replaces it.
 */
#include "app/state/secure_store_registry.h"

namespace {
SecureStore *gStore = nullptr;
}

void registerSecureStore(SecureStore *store)
{
    gStore = store;
}

SecureStore *registeredSecureStore()
{
    return gStore;
}
