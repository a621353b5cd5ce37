// Precompiled into the test programs: the core set plus the test framework.
#pragma once

#include "core.hpp"

#include <gtest/gtest.h>
