// Kept for tests that include it by this name: the serving hub lives in tests/support/.
#pragma once

#include "tests/support/Servinghub.h"
