#include "support/memory_files.h"
