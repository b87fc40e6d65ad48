// The kit's memory policy and byte scans under their former name, for code
// written before they moved to kit/ (kit/Memory.h, kit/Simd.h).
#pragma once

#include "kit/Memory.h"
#include "kit/Simd.h"
