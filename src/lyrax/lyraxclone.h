// Cloning of a task: LRX_clonetask (declared in the public header) builds a
// new task in the source's environment and enters the source's problem,
// parameters, names and solutions into it through the exported functions, so
// that the clone passes every check and normal form as if a caller had
// entered the same data, and is laid out exactly like such a task.
#pragma once
