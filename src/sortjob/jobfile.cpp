#include "sortjob/jobfile.h"
