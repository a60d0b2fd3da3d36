// End-to-end tests of the curator's questions.
#include <gtest/gtest.h>
