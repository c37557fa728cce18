#include "app/ui/widgets/format.h"
