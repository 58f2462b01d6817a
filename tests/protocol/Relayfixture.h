// Kept for tests that include it by this name: the serving hub and RelayFixture live in
// tests/support/.
#pragma once

#include "tests/support/Servinghub.h"
