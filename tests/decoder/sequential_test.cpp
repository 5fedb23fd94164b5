// Behaviour of sequential decoding and the output stage.
#include <gtest/gtest.h>
