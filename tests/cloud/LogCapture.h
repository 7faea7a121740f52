#pragma once

// Older tests include the log capture from here.
#include "support/LogCapture.h"
