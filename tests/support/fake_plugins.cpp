#include "tests/support/fake_plugins.h"
