#include "sortjob/quicksort.h"
