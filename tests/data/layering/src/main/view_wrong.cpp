// The window's logic may not reach into the drawing layer: the check must name it.
#include "main/draw/look.h"
#include "main/view.h"
