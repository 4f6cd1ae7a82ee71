#include "zr_fw.h"
