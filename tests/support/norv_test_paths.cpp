#include "norv_test_paths.h"
