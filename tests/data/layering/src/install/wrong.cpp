// A platform file that reaches up into the engine: the check must name it.
#include "install/files.h"
#include "update/run.h"
