// Lists running processes whose command line mentions a given text, so
// tests can show that a reader left nothing running.
#pragma once

#include <string>
#include <vector>

std::vector<int> processes_mentioning(const std::string& text);

// The same, after giving processes that were just killed a moment to finish
// exiting: a process killed by a signal keeps its command line until the
// kernel has torn it down, which on a loaded machine is not instant. What is
// still listed after that was left running.
std::vector<int> processes_left_mentioning(const std::string& text);
