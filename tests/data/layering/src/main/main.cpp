// The program's entry puts the window together: it may include the drawing layer.
#include "main/app.h"
#include "main/draw/look.h"
