// The drawing layer draws the views.
#include "main/draw/look.h"
#include "main/view.h"
#include "update/status.h"
