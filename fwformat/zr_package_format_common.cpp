#include "zr_package_format_common.h"
