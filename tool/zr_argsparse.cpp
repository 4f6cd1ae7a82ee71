#include "zr_argsparse.h"
