// The kit's chunked array under its former name (kit/ChunkedArray.h).
#pragma once

#include "kit/ChunkedArray.h"
