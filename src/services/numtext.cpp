#include "services/numtext.h"
