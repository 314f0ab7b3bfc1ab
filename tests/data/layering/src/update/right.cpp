// The engine may build on the platform layer.
#include "install/files.h"
#include "result.h"
