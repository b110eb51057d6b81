#include "sortjob/merge.h"
