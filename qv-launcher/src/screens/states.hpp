// The first-run consent as the shell holds it. Plain values; main thread only.
#pragma once

#include "domain/first_run.hpp"
