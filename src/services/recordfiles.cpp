#include "services/recordfiles.h"
