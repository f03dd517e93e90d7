#include "device/Device.h"
