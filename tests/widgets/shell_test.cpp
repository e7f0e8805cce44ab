// The shell's contents driven headless.
#include <gtest/gtest.h>
