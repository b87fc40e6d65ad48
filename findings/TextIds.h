// The findings' tables of addresses and agents are the kit's interned
// texts (kit/InternedText.h).
#pragma once

#include "kit/InternedText.h"

using TTextIds = kx::TInternedText;
