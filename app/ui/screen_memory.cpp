#include "app/ui/screen_memory.h"

#include "app/ui/tenants/tenants_screen.h"

ScreenMemory::ScreenMemory() = default;
ScreenMemory::~ScreenMemory() = default;
