#include "tests/support/await.h"
