#include "sortjob/runs.h"
