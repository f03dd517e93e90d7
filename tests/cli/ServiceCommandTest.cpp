#include "ToolTest.h"
