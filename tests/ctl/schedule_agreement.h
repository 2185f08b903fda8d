#pragma once
// veldractl schedule against CHANGE: given the machine before a CHANGE
// run and after it, schedule on the machine before must tell what CHANGE
// did: the same green lines, the same refusal text, the same new item 113
// and the same status, or the same stop.
#include <string>

#include "host/fake_host.h"

namespace veldra::testing {

void expectScheduleAgrees(const FakeHost& before, const FakeHost& after, int exit, const std::string& directory,
                          const std::string& name);

}  // namespace veldra::testing
