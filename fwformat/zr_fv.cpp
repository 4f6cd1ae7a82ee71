#include "zr_fv.h"
