#include "device/ServiceRecords.h"
