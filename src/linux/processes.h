#pragma once
// What /proc tells of this program's processes.
#include <string>
#include <vector>

namespace veldra::posix {

// The other processes of this user that run this same program.
std::vector<long> othersRunningThisProgram();
// The file `name` in the directory this program was started from.
std::string besideThisProgram(const std::string& name);

}  // namespace veldra::posix
