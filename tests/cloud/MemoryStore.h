#pragma once

// Older tests include the memory store from here.
#include "support/MemoryStore.h"
