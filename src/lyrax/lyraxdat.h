// Problem data of a task.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

// Removes all problem data, returning the task to the state of a new task as
// far as problem data go; names, parameters, registrations and streams stay.
int32_t lyraxdat_cleartask(lyraxtask *task);
