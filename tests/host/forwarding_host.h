#pragma once
// A host that passes every call on to another host. A host that changes
// one or two calls of another (short reads, a timer around the lock)
// derives from it and overrides only those.
#include "host/assembled_host.h"

namespace veldra::testing {

class ForwardingHost : public AssembledHost {
 public:
  explicit ForwardingHost(Host& inner) : AssembledHost(inner, inner, inner, inner) {}
};

}  // namespace veldra::testing
