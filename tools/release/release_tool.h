// corvanthia-release: what a maker uses to publish a release, and what the tests,
// the demo and the benchmarks use to make one. Single-threaded.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace release {

// Runs one command line (without the program name). Writes results to out and one
// line per failure to err. Returns the exit status: 0 done, 1 failed, 2 misused.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace release
