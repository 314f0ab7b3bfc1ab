// The release tool may not use the window.
#include "main/view.h"
