#include "device/HandheldRecords.h"
