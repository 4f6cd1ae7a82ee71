#include "zr_package_item.h"
