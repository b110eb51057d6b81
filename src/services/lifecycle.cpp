#include "services/lifecycle.h"
