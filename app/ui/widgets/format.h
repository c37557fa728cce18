#pragma once

// The formatting of instants lives with the state that needs it; screens include it from here.
#include "app/state/time_format.h"
