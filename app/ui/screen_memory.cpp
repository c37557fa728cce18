/*
 * Builds and destroys ScreenMemory where its unique_ptr members' types are complete.
 */
#include "app/ui/screen_memory.h"

#include "app/ui/tenants/tenants_kept.h"

ScreenMemory::ScreenMemory() = default;
ScreenMemory::~ScreenMemory() = default;
