// Lists running processes whose command line mentions a given text, so
// tests can show that a reader left nothing running.
#pragma once

#include <string>
#include <vector>

std::vector<int> processes_mentioning(const std::string& text);
