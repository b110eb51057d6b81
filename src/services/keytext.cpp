#include "services/keytext.h"
