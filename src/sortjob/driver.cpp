#include "sortjob/driver.h"
