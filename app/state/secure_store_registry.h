#pragma once

class SecureStore;

// The store the host registered, or null. The application never frees it.
void registerSecureStore(SecureStore *store);
SecureStore *registeredSecureStore();
